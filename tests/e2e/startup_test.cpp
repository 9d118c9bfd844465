// The assembled program: it starts on its own folders and stays running;
// Quit, as the session's end delivers it, ends it with status 0; a start
// without a display is a fatal stop with the program's message.

#include <gtest/gtest.h>

#include <csignal>

#include "e2e_constants.hpp"
#include "harness.hpp"

namespace kelmora::e2e {
namespace {

// Once its window shows, the program has set up its Quit signals; before
// that a signal may still find it in the toolkit's start, which on a busy
// machine takes seconds.
bool started_up(Program& program) {
    const std::string title(constants::product_name);
    return eventually(
               [&] { return !find_windows(title, false, program.pid()).empty() || !program.stays_running(0ms); }) &&
           program.stays_running(3s);
}

TEST(Startup, StaysRunningUntilQuitWhichEndsWithStatusZero) {
    const struct {
        int signal;
        const char* name;
    } quits[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};
    PrivateBus bus;
    for (const auto& quit : quits) {
        Folders folders;
        Program program(folders, bus);
        ASSERT_TRUE(started_up(program)) << quit.name << ": " << program.standard_error();
        program.send(quit.signal);
        EXPECT_EQ(program.wait_exit(20s), 0) << quit.name << ": " << program.standard_error();
        EXPECT_EQ(program.standard_error(), "") << quit.name;
    }
}

TEST(Startup, WithoutADisplayItCannotStart) {
    PrivateBus bus;
    Folders folders;
    Program program(folders, bus, Launch{.unset = {"DISPLAY", "WAYLAND_DISPLAY"}});
    EXPECT_EQ(program.wait_exit(20s), 101);
    const std::string report = program.standard_error();
    EXPECT_NE(report.find("thread 'main' stopped at "), std::string::npos) << report;
    EXPECT_NE(report.find("\nKelmora Trading could not start: "), std::string::npos) << report;
}

TEST(Startup, ArgumentsAndTheWorkingDirectoryChangeNothing) {
    PrivateBus bus;
    Folders folders;
    Program program(
        folders, bus,
        Launch{.arguments = {"--help", "-v", "kelmora://localhost/x"}, .working_directory = folders.home()});
    ASSERT_TRUE(started_up(program)) << program.standard_error();
    program.send(SIGTERM);
    EXPECT_EQ(program.wait_exit(20s), 0);
}

} // namespace
} // namespace kelmora::e2e
