// The restart: the old process ends with status 0 after its exit event and
// clean-up, and the bundle's executable starts again, detached in a session
// of its own, with the same arguments.

#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "support/process.hpp"
#include "web_test.hpp"

namespace kelmora::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& log) {
    std::ifstream in(log);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(Restart, EndsWithStatusZeroAfterTheCleanUpAndStartsTheBundleAgain) {
    std::string folder = (fs::temp_directory_path() / "kelmora-shell-restart-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(folder.data()));
    const fs::path log = fs::path(folder) / "log";
    const std::string log_text = log.string();
    auto probe =
        Process::start({.argv = {KELMORA_RESTART_PROBE, log_text, "--kept", "", "last"}, .output = Stream::inherit});
    ASSERT_TRUE(probe) << probe.error().message;

    const auto status = probe->wait_exit(30s);
    ASSERT_TRUE(status) << "the probe did not end";
    EXPECT_EQ(*status, 0);
    ASSERT_TRUE(eventually([&] { return lines_of(log).size() >= 5; }, 30s)) << ::testing::PrintToString(lines_of(log));

    const auto lines = lines_of(log);
    const std::string args = "args=" + log_text + "|--kept||last";
    EXPECT_EQ(lines[0], std::string("start ") + KELMORA_RESTART_PROBE + " own-session=no " + args);
    EXPECT_EQ(lines[1], "exit_requested 2147483647");
    EXPECT_EQ(lines[2], "exit 0");
    EXPECT_EQ(lines[3], "cleanup");
    EXPECT_EQ(lines[4], std::string("start ") + KELMORA_RESTART_PROBE + " own-session=yes " + args);
    EXPECT_EQ(lines.size(), 5u);
    fs::remove_all(folder);
}

// The probe's bundle copied twice into a folder of the test's own: the
// installed copy that runs, and the next version an update put in place.
struct ProbeBundles {
    fs::path folder, installed, next;

    ProbeBundles() {
        std::string name = (fs::temp_directory_path() / "kelmora-shell-restart-XXXXXX").string();
        if (!mkdtemp(name.data())) throw std::runtime_error("no temporary folder");
        folder = name;
        installed = folder / "Probe.app";
        next = folder / "Next.app";
        const fs::path probe = fs::path(KELMORA_RESTART_PROBE).parent_path().parent_path().parent_path();
        fs::copy(probe, installed, fs::copy_options::recursive);
        fs::copy(probe, next, fs::copy_options::recursive);
    }
    ~ProbeBundles() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    ProbeBundles(const ProbeBundles&) = delete;
    ProbeBundles& operator=(const ProbeBundles&) = delete;

    // The installed copy started with the next version in place.
    Spawn start_options(const fs::path& log) const {
        return {.argv = {(installed / "Contents/MacOS/restart-probe").string(), log.string()},
                .environment = {{"KELMORA_PROBE_NEXT_BUNDLE", next.string()}},
                .output = Stream::inherit};
    }
};

TEST(Restart, StartsTheExecutableTheNewBundleNames) {
    const ProbeBundles bundles;
    const fs::path &folder = bundles.folder, &installed = bundles.installed, &next = bundles.next;
    // The next version's executable has another name, which only its own
    // Info.plist tells.
    fs::rename(next / "Contents/MacOS/restart-probe", next / "Contents/MacOS/restart-probe-next");
    std::ifstream in(next / "Contents/Info.plist");
    std::string plist((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    plist.replace(plist.find("<string>restart-probe</string>"), 30, "<string>restart-probe-next</string>");
    std::ofstream(next / "Contents/Info.plist", std::ios::trunc) << plist;

    const fs::path log = folder / "log";
    auto probe = Process::start(bundles.start_options(log));
    ASSERT_TRUE(probe) << probe.error().message;

    ASSERT_TRUE(probe->wait_exit(30s)) << "the probe did not end";
    ASSERT_TRUE(eventually([&] { return lines_of(log).size() >= 5; }, 30s)) << ::testing::PrintToString(lines_of(log));
    const auto lines = lines_of(log);
    EXPECT_EQ(lines[4], "start " + (installed / "Contents/MacOS/restart-probe-next").string() +
                            " own-session=yes args=" + log.string())
        << ::testing::PrintToString(lines);
}

TEST(Restart, FailsAloudWhenTheNewBundleNamesNoExecutable) {
    const ProbeBundles bundles;
    // What an update put in place has no Info.plist to read; the old
    // executable, the running one, is gone with the old bundle.
    fs::remove(bundles.next / "Contents/Info.plist");

    const fs::path log = bundles.folder / "log";
    auto options = bundles.start_options(log);
    options.error = Stream::file;
    options.error_file = bundles.folder / "errors";
    auto probe = Process::start(std::move(options));
    ASSERT_TRUE(probe) << probe.error().message;
    const auto status = probe->wait_exit(30s);
    ASSERT_TRUE(status) << "the probe did not end";
    EXPECT_EQ(*status, 1);
    EXPECT_NE(probe->standard_error().find("could not be started again"), std::string::npos) << probe->standard_error();
    const auto lines = lines_of(log);
    ASSERT_GE(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[3], "cleanup");
    EXPECT_FALSE(eventually([&] { return lines_of(log).size() > 4; }, 3s))
        << "something was started: " << ::testing::PrintToString(lines_of(log));
}

} // namespace
} // namespace kelmora::test
