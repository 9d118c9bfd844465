// The ordinary user's side of the administrator install: the command that
// pkexec gets, and how its outcome is read, with a stand-in for pkexec.
#include "platform/updater/privileged.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace fs = std::filesystem;
using platform::updater::PrivilegedInstall;

// The helper is looked up inside the bundle's Contents/MacOS. Every field becomes an argument of
// its own, so the "$(x)" and the newline in the bundle name stay literal, because no shell reads
// them.
TEST(PrivilegedCommand, RunsTheBundlesOwnHelperWithEverythingAsArguments) {
    // The fields in order are the bundle, the package, and two more that are passed on unchanged.
    const PrivilegedInstall request{"/opt/K $(x)\n.app", "/tmp/kelmora-update-package-abc123/package", "c2ln", "0.1.2"};
    const auto command = platform::updater::privileged_install_command(request);
    EXPECT_EQ(command, (std::vector<std::string>{
                           "/usr/bin/pkexec", "/opt/K $(x)\n.app/Contents/MacOS/kelmora-update-helper",
                           "/opt/K $(x)\n.app", "/tmp/kelmora-update-package-abc123/package", "c2ln", "0.1.2"}));
}

TEST(PrivilegedCommand, TheOutcomeCarriesTheHelpersReason) {
    kelmora_test::Scratch scratch("pkexec");
    // The launcher's first argument is the helper path and its second to fourth are the bundle,
    // the package and the third field. It exits with its fifth argument, which is the request's
    // last field, so each case picks the status through that field.
    const fs::path launcher = scratch / "pkexec";
    // Says what it was given, then ends as told by the version argument.
    kelmora_test::spit(launcher, "#!/bin/sh\n"
                                 "echo \"starting $1\" >&2\n"
                                 "echo \"given $2|$3|$4\" >&2\n"
                                 "exit \"$5\"\n");
    fs::permissions(launcher, fs::perms(0755));
    struct Case {
        const char* status;
        bool succeeds;
        const char* says;
    };
    // 126 reads as a dismissed dialog and adds no output. For 127 and other failures, the "given"
    // line the launcher wrote last is appended, while its "starting" line is not.
    const Case cases[] = {
        {"0", true, ""},
        {"126", false, "the administrator dialog was dismissed"},
        {"127", false, "administrator rights were not granted: given /b.app|/p|sig"},
        {"1", false, "the administrator install failed with status 1: given /b.app|/p|sig"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto done = platform::updater::run_privileged_install({"/b.app", "/p", "sig", c.status}, launcher);
        EXPECT_EQ(static_cast<bool>(done), c.succeeds);
        if (!done) {
            EXPECT_EQ(done.error().message, c.says);
        }
    }
    // A launcher path that does not exist fails with a message that names pkexec.
    auto missing = platform::updater::run_privileged_install({"/b.app", "/p", "sig", "0"}, scratch / "absent");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("pkexec"), std::string::npos);
}
