// The restart: the old process ends with status 0 after its exit event and
// clean-up, and the bundle's executable starts again, detached in a session
// of its own, with the same arguments.

#include <unistd.h>

#include <fstream>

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

TEST(Restart, StartsTheExecutableTheNewBundleNames) {
    std::string folder = (fs::temp_directory_path() / "kelmora-shell-restart-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(folder.data()));
    const fs::path probe_bundle = fs::path(KELMORA_RESTART_PROBE).parent_path().parent_path().parent_path();
    const fs::path installed = fs::path(folder) / "Probe.app", next = fs::path(folder) / "Next.app";
    fs::copy(probe_bundle, installed, fs::copy_options::recursive);
    // The next version's executable has another name, which only its own
    // Info.plist tells.
    fs::copy(probe_bundle, next, fs::copy_options::recursive);
    fs::rename(next / "Contents/MacOS/restart-probe", next / "Contents/MacOS/restart-probe-next");
    std::ifstream in(next / "Contents/Info.plist");
    std::string plist((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    plist.replace(plist.find("<string>restart-probe</string>"), 30, "<string>restart-probe-next</string>");
    std::ofstream(next / "Contents/Info.plist", std::ios::trunc) << plist;

    const fs::path log = fs::path(folder) / "log";
    const std::string log_text = log.string(), executable = (installed / "Contents/MacOS/restart-probe").string();
    auto probe = Process::start({.argv = {executable, log_text},
                                 .environment = {{"KELMORA_PROBE_NEXT_BUNDLE", next.string()}},
                                 .output = Stream::inherit});
    ASSERT_TRUE(probe) << probe.error().message;

    ASSERT_TRUE(probe->wait_exit(30s)) << "the probe did not end";
    ASSERT_TRUE(eventually([&] { return lines_of(log).size() >= 5; }, 30s)) << ::testing::PrintToString(lines_of(log));
    const auto lines = lines_of(log);
    EXPECT_EQ(lines[4], "start " + (installed / "Contents/MacOS/restart-probe-next").string() +
                            " own-session=yes args=" + log_text)
        << ::testing::PrintToString(lines);
    fs::remove_all(folder);
}

TEST(Restart, FailsAloudWhenTheNewBundleNamesNoExecutable) {
    std::string folder = (fs::temp_directory_path() / "kelmora-shell-restart-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(folder.data()));
    const fs::path probe_bundle = fs::path(KELMORA_RESTART_PROBE).parent_path().parent_path().parent_path();
    const fs::path installed = fs::path(folder) / "Probe.app", next = fs::path(folder) / "Next.app";
    fs::copy(probe_bundle, installed, fs::copy_options::recursive);
    // What an update put in place has no Info.plist to read; the old
    // executable, the running one, is gone with the old bundle.
    fs::copy(probe_bundle, next, fs::copy_options::recursive);
    fs::remove(next / "Contents/Info.plist");

    const fs::path log = fs::path(folder) / "log", errors = fs::path(folder) / "errors";
    const std::string executable = (installed / "Contents/MacOS/restart-probe").string();
    auto probe = Process::start({.argv = {executable, log.string()},
                                 .environment = {{"KELMORA_PROBE_NEXT_BUNDLE", next.string()}},
                                 .output = Stream::inherit,
                                 .error = Stream::file,
                                 .error_file = errors});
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
    fs::remove_all(folder);
}

} // namespace
} // namespace kelmora::test
