// The harness's own window lookup, on a window of a plain X client, so a
// later test that looks for the program's windows can trust what it finds.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "harness.hpp"

extern char** environ;

namespace kelmora::e2e {
namespace {

TEST(Harness, FindsWindowsByTheirExactTitle) {
    const std::string title = "kelmora harness probe " + std::to_string(getpid());
    const char* argv[] = {"xmessage", "-title", title.c_str(), "probe", nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    EXPECT_TRUE(within(10s, [&] { return find_windows(title, true).size() == 1; }));
    EXPECT_TRUE(find_windows(title.substr(0, title.size() - 1)).empty()) << "a prefix is not the title";
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(within(10s, [&] { return find_windows(title).empty(); }));
}

} // namespace
} // namespace kelmora::e2e
