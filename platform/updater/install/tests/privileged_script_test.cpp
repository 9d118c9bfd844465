// The administrator script, run directly by the shell (the tests run as
// root, so no pkexec is needed), and the command line that hands it over.
#include "platform/updater/privileged.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "scripted_calls.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using platform::updater::PrivilegedPaths;

namespace {

class PrivilegedScript : public testing::Test {
  protected:
    PrivilegedScript() : scratch_("privileged") {}

    // The old bundle goes in apps under the given name and the new one in work/unpacked. The
    // backup place's parent exists but the place itself does not, so the script can use it.
    PrivilegedPaths lay_out(const std::string& bundle_name) {
        fs::create_directories(scratch_ / "apps");
        fs::create_directories(scratch_ / "work/backup");
        PrivilegedPaths p{scratch_ / "apps" / bundle_name, scratch_ / "work/unpacked",
                          scratch_ / "work/backup/old-bundle"};
        kelmora_test::make_bundle(p.bundle, "old");
        kelmora_test::make_bundle(p.unpacked, "new");
        return p;
    }

    // The script's exit status, run in the scratch folder; -1 when it did not end.
    int run(const PrivilegedPaths& p, std::map<std::string, std::optional<std::string>> environment = {}) {
        // A script that did not end turns into -1, a status no case expects.
        return kelmora_test::administrator_script_status(p, std::move(environment), scratch_.path()).value_or(-1);
    }

    kelmora_test::Scratch scratch_;
};

} // namespace

// On success the bundle is the new one, and neither the unpack folder nor the backup place
// remains.
TEST_F(PrivilegedScript, PutsTheNewBundleInPlaceAndRemovesTheOld) {
    auto p = lay_out("Kelmora Trading.app");
    ASSERT_EQ(run(p), 0);
    EXPECT_EQ(kelmora_test::bundle_marker(p.bundle), "new");
    EXPECT_FALSE(fs::exists(p.unpacked));
    EXPECT_FALSE(fs::exists(p.backup_place));
}

TEST_F(PrivilegedScript, UsesTheExchangeWhereMvHasIt) {
    // A stand-in mv that knows --exchange, as GNU mv does from coreutils 9.5.
    fs::create_directories(scratch_ / "bin");
    kelmora_test::spit(scratch_ / "bin/mv", R"py(#!/usr/bin/python3
import ctypes, os, sys
args = sys.argv[1:]
if args[:1] == ["--exchange"]:
    a, b = [x for x in args[1:] if x not in ("-T", "--")]
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.renameat2(-100, a.encode(), -100, b.encode(), 2) != 0:
        sys.exit(1)
    open(os.environ["EXCHANGED"], "w").close()
    sys.exit(0)
os.execv("/bin/mv", ["mv"] + args)
)py");
    fs::permissions(scratch_ / "bin/mv", fs::perms(0755));
    auto p = lay_out("Kelmora Trading.app");
    const fs::path marker = scratch_ / "exchanged";
    ASSERT_EQ(run(p, {{"PATH", (scratch_ / "bin").string() + ":/usr/bin:/bin"}, {"EXCHANGED", marker.string()}}), 0);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(kelmora_test::bundle_marker(p.bundle), "new");
    EXPECT_FALSE(fs::exists(p.unpacked)) << "the old bundle, exchanged into the unpack folder's place, is removed";
    EXPECT_FALSE(fs::exists(p.backup_place));
}

// With the unpack folder gone, the move in fails. The script exits 1 with the old bundle back in
// place and nothing at the backup place.
TEST_F(PrivilegedScript, PutsTheOldBundleBackWhenTheNewOneCannotComeIn) {
    auto p = lay_out("Kelmora Trading.app");
    fs::remove_all(p.unpacked);
    EXPECT_EQ(run(p), 1);
    EXPECT_EQ(kelmora_test::bundle_marker(p.bundle), "old");
    EXPECT_FALSE(fs::exists(p.backup_place));
}

// The work folder is a volume of its own, so the new bundle cannot be renamed into place and has
// to be carried across.
TEST_F(PrivilegedScript, CarriesANewBundleFromAnotherVolumeAcross) {
    kelmora_test::Tmpfs other(scratch_ / "work", "size=8m,mode=0755");
    REQUIRE_MOUNTED(other);
    auto p = lay_out("Kelmora Trading.app");
    ASSERT_EQ(run(p), 0);
    EXPECT_EQ(kelmora_test::bundle_marker(p.bundle), "new");
    // The file inside must arrive with mode 0644 after the crossing.
    EXPECT_EQ(fs::status(p.bundle / "Contents/MacOS/app").permissions(), fs::perms(0644));
    EXPECT_FALSE(fs::exists(p.unpacked));
    EXPECT_FALSE(fs::exists(p.backup_place));
    // Nothing is left beside the bundle.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch_ / "apps"), fs::directory_iterator()), 1);
}

TEST_F(PrivilegedScript, FromAnotherVolumeTheRestoreRoadHolds) {
    // A stand-in mv that refuses the moves named in FAIL_MOVES (lines of
    // "source name<TAB>destination") and knows no --exchange, as before
    // coreutils 9.5.
    fs::create_directories(scratch_ / "bin");
    kelmora_test::spit(scratch_ / "bin/mv", R"py(#!/usr/bin/python3
import os, sys
args = sys.argv[1:]
if "--exchange" in args:
    sys.exit(1)
src, dst = [a for a in args if a not in ("-T", "--")][-2:]
for line in os.environ.get("FAIL_MOVES", "").splitlines():
    name, target = line.split("\t")
    if os.path.basename(src) == name and dst == target:
        sys.exit(1)
os.execv("/bin/mv", ["mv"] + args)
)py");
    fs::permissions(scratch_ / "bin/mv", fs::perms(0755));
    kelmora_test::Tmpfs other(scratch_ / "work", "size=8m,mode=0755");
    REQUIRE_MOUNTED(other);
    struct Case {
        const char* name;
        bool restore_fails;
    };
    for (const Case c :
         {Case{"the old bundle goes back", false}, Case{"else it is handed to the backup place", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(scratch_ / "apps");
        fs::remove_all(scratch_ / "work/unpacked");
        fs::remove_all(scratch_ / "work/backup");
        auto p = lay_out("Kelmora Trading.app");
        // This line refuses the move of a source named "new" onto the bundle path, wherever that
        // source sits. The second line also refuses moving old-bundle back, which forces the old
        // bundle to the backup place.
        std::string fail = "new\t" + p.bundle.string();
        if (c.restore_fails) fail += "\nold-bundle\t" + p.bundle.string();
        // The script exits 1 in both cases; only where the old bundle ends up differs.
        ASSERT_EQ(run(p, {{"PATH", (scratch_ / "bin").string() + ":/usr/bin:/bin"}, {"FAIL_MOVES", fail}}), 1);
        if (c.restore_fails) {
            EXPECT_FALSE(fs::exists(p.bundle));
            EXPECT_EQ(kelmora_test::bundle_marker(p.backup_place), "old");
        } else {
            EXPECT_EQ(kelmora_test::bundle_marker(p.bundle), "old");
            EXPECT_FALSE(fs::exists(p.backup_place));
        }
        EXPECT_FALSE(fs::exists(p.unpacked));
        // The staging folder beside the bundle is gone either way.
        EXPECT_EQ(std::distance(fs::directory_iterator(scratch_ / "apps"), fs::directory_iterator()),
                  c.restore_fails ? 0 : 1);
    }
}

// A relative unpack path gives status 2 and touches nothing: both bundles stay where they were.
TEST_F(PrivilegedScript, RefusesRelativePaths) {
    auto p = lay_out("Kelmora Trading.app");
    auto relative = p;
    relative.unpacked = "work/unpacked";
    EXPECT_EQ(run(relative), 2);
    EXPECT_EQ(kelmora_test::bundle_marker(p.bundle), "old");
    EXPECT_EQ(kelmora_test::bundle_marker(p.unpacked), "new");
}

// Each name would run a command or read as an option if the script pasted it into shell text. The
// install must still succeed, and no "pwned" file may appear.
TEST_F(PrivilegedScript, PathsStayData) {
    for (const std::string name : {"K $(touch pwned).app", "K`touch pwned`.app", "K\"; touch pwned; \".app",
                                   "K'; touch pwned; '.app", "-rf K.app", "K\n.app"}) {
        SCOPED_TRACE(name);
        fs::remove_all(scratch_ / "apps");
        fs::remove_all(scratch_ / "work");
        auto p = lay_out(name);
        ASSERT_EQ(run(p), 0);
        EXPECT_EQ(kelmora_test::bundle_marker(p.bundle), "new");
        EXPECT_FALSE(fs::exists(scratch_ / "pwned"));
    }
}

// The script text goes after "/bin/sh -c", and the paths come after it as positional arguments.
// Element 4 is not checked here.
TEST(PrivilegedCommand, HandsThePathsOverAsArguments) {
    const PrivilegedPaths p{"/Applications/K $(x).app", "/tmp/kelmora-update-unpack-abc123",
                            "/tmp/kelmora-update-backup-def456/old-bundle"};
    auto command = platform::updater::privileged_install_command(p);
    ASSERT_EQ(command.size(), 8u);
    EXPECT_EQ(command[0], "/usr/bin/pkexec");
    EXPECT_EQ(command[1], "/bin/sh");
    EXPECT_EQ(command[2], "-c");
    EXPECT_EQ(command[3], platform::updater::privileged_install_script());
    EXPECT_EQ(command[5], p.bundle.string());
    EXPECT_EQ(command[6], p.unpacked.string());
    EXPECT_EQ(command[7], p.backup_place.string());
    // The bundle path must not appear in the script text, so paths reach the script only as
    // arguments.
    EXPECT_EQ(command[3].find("Applications"), std::string::npos);
}
