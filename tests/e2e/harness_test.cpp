// The harness's own window lookup, on a window of a plain X client, so a
// later test that looks for the program's windows can trust what it finds.

#include <gtest/gtest.h>

#include "harness.hpp"

namespace kelmora::e2e {
namespace {

TEST(Harness, FindsWindowsByTheirExactTitle) {
    const std::string title = "kelmora harness probe " + std::to_string(getpid());
    auto probe = test::Process::start({.argv = {"xmessage", "-title", title, "probe"}});
    ASSERT_TRUE(probe) << probe.error().message;
    EXPECT_TRUE(eventually([&] { return find_windows(title, true).size() == 1; }));
    EXPECT_TRUE(find_windows(title.substr(0, title.size() - 1)).empty()) << "a prefix is not the title";
    probe->stop();
    EXPECT_TRUE(eventually([&] { return find_windows(title).empty(); }));
}

} // namespace
} // namespace kelmora::e2e
