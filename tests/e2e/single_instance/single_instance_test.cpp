// One running copy: a second start hands over to the running copy, which
// shows its main window, and ends with status 0 without showing anything; a
// socket file left by a killed copy does not stop the next start; Quit
// removes the socket file.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "e2e_constants.hpp"
#include "harness.hpp"

extern char** environ;

namespace kelmora::e2e {
namespace {

namespace fs = std::filesystem;

const std::string title(constants::product_name);
const fs::path socket_file(constants::socket_path);

bool is_a_socket(const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The main window of the one program running on the desktop, once it shows.
std::string main_window_of(Program& program) {
    std::string id;
    within(30s, [&] {
        const auto ids = find_windows(title, true);
        if (ids.size() == 1) id = ids.front();
        return !id.empty() || !program.stays_running(0ms);
    });
    return id;
}

// A plain X client's window, which the window manager makes active.
class OtherWindow {
  public:
    OtherWindow() : title_("another program " + std::to_string(getpid())) {
        const char* argv[] = {"xmessage", "-title", title_.c_str(), "another program", nullptr};
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    }
    ~OtherWindow() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::string id() const {
        const auto ids = find_windows(title_, true);
        return ids.size() == 1 ? ids.front() : "";
    }

  private:
    std::string title_;
    pid_t pid_ = -1;
};

class SingleInstance : public ::testing::Test {
  protected:
    void SetUp() override {
        // A copy of an earlier test that was killed may have left its socket.
        std::error_code ignored;
        fs::remove(socket_file, ignored);
    }
    Desktop desktop;
    PrivateBus bus;
    Folders folders;
};

TEST_F(SingleInstance, ASecondStartShowsTheHiddenOrMinimisedWindowAndEndsWithStatusZero) {
    Program first(folders, bus);
    const std::string main = main_window_of(first);
    ASSERT_FALSE(main.empty()) << first.standard_error();
    ASSERT_TRUE(within(10s, [&] { return is_a_socket(socket_file); }));

    const struct {
        const char* name;
        void (*put_away)(const std::string&);
        WindowState away;
    } cases[] = {
        {"minimised", minimise, {.exists = true, .viewable = false, .iconic = true}},
        {"hidden by its close button", request_close, {.exists = true, .viewable = false, .iconic = false}},
    };
    for (const auto& c : cases) {
        // Another program's window has the focus when the second start comes.
        OtherWindow other;
        ASSERT_TRUE(within(10s, [&] { return other.id() != "" && active_window() == other.id(); })) << c.name;
        c.put_away(main);
        ASSERT_TRUE(within(10s, [&] { return window_state(main) == c.away; })) << c.name;

        // Arguments and the working directory change nothing.
        const auto started = std::chrono::steady_clock::now();
        Program second(
            folders, bus,
            Launch{.arguments = {"--second", "kelmora://localhost/x", ""}, .working_directory = folders.home()});
        EXPECT_EQ(second.wait_exit(20s), 0) << c.name << ": " << second.standard_error();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
        EXPECT_EQ(second.standard_error(), "") << c.name;

        EXPECT_TRUE(within(10s, [&] {
            return window_state(main) == WindowState{.exists = true, .viewable = true, .iconic = false} &&
                   active_window() == main;
        })) << c.name;
        // The second copy showed nothing of its own: still one window.
        EXPECT_EQ(find_windows(title), std::vector<std::string>{main}) << c.name;
        EXPECT_TRUE(first.stays_running(0ms)) << c.name;
    }
    first.send(SIGTERM);
    EXPECT_EQ(first.wait_exit(20s), 0);
}

TEST_F(SingleInstance, ASecondStartWhileTheWindowShowsKeepsItShowingAndFocused) {
    Program first(folders, bus);
    const std::string main = main_window_of(first);
    ASSERT_FALSE(main.empty()) << first.standard_error();
    ASSERT_TRUE(within(10s, [&] { return is_a_socket(socket_file); }));
    Program second(folders, bus);
    EXPECT_EQ(second.wait_exit(20s), 0) << second.standard_error();
    EXPECT_TRUE(within(10s, [&] { return window_state(main).viewable && active_window() == main; }));
    EXPECT_EQ(find_windows(title), std::vector<std::string>{main});
}

TEST_F(SingleInstance, ASocketFileLeftByAKilledCopyIsReplacedByTheNextStart) {
    {
        Program killed(folders, bus);
        ASSERT_FALSE(main_window_of(killed).empty()) << killed.standard_error();
        ASSERT_TRUE(within(10s, [&] { return is_a_socket(socket_file); }));
        killed.send(SIGKILL);
        ASSERT_EQ(killed.wait_exit(20s), 128 + SIGKILL);
    }
    ASSERT_TRUE(is_a_socket(socket_file)) << "a killed copy cannot clean up";

    Program next(folders, bus);
    EXPECT_FALSE(main_window_of(next).empty()) << next.standard_error();
    EXPECT_TRUE(next.stays_running(1s));
    // The next copy listens on the path again: a third start hands over to it.
    Program third(folders, bus);
    EXPECT_EQ(third.wait_exit(20s), 0) << third.standard_error();
    EXPECT_TRUE(next.stays_running(0ms));
}

TEST_F(SingleInstance, QuitRemovesTheSocketFile) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        Program program(folders, bus);
        ASSERT_FALSE(main_window_of(program).empty()) << program.standard_error();
        ASSERT_TRUE(within(10s, [&] { return is_a_socket(socket_file); })) << signal;
        program.send(signal);
        EXPECT_EQ(program.wait_exit(20s), 0) << signal;
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket_file))) << signal;
    }
}

} // namespace
} // namespace kelmora::e2e
