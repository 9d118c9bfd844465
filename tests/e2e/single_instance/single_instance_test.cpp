// One running copy: a second start hands over to the running copy, which
// shows its main window, and ends with status 0 without showing anything,
// also without a display and without loading the toolkit; a socket file left
// by a killed copy does not stop the next start; what another user leaves at
// the socket path or the lock's place does not stop a start either; Quit
// removes the socket file.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "e2e_constants.hpp"
#include "harness.hpp"
#include "platform/single_instance/socket_path.hpp"

namespace kelmora::e2e {
namespace {

namespace fs = std::filesystem;

const std::string title(constants::product_name);
const fs::path socket_file(constants::socket_path);

bool is_a_socket(const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// A plain X client's window, which the window manager makes active.
class OtherWindow {
  public:
    OtherWindow()
        : title_("another program " + std::to_string(getpid())),
          client_(test::Process::start({.argv = {"xmessage", "-title", title_, "another program"}})) {}
    std::string id() const {
        const auto ids = find_windows(title_, true);
        return ids.size() == 1 ? ids.front() : "";
    }

  private:
    std::string title_;
    platform::Result<test::Process> client_; // ended with the object
};

class SingleInstance : public ::testing::Test {
  protected:
    void SetUp() override {
        // A copy of an earlier test that was killed may have left its socket.
        std::error_code ignored;
        fs::remove(socket_file, ignored);
    }
    PrivateDisplay desktop{{.manager = WindowManager::openbox}};
    PrivateBus bus;
    Folders folders;
};

TEST_F(SingleInstance, ASecondStartShowsTheHiddenOrMinimisedWindowAndEndsWithStatusZero) {
    Program first(folders, bus);
    const std::string main = main_window_of(first);
    ASSERT_FALSE(main.empty()) << first.standard_error();
    ASSERT_TRUE(eventually([&] { return is_a_socket(socket_file); }));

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
        ASSERT_TRUE(eventually([&] { return other.id() != "" && active_window() == other.id(); })) << c.name;
        c.put_away(main);
        ASSERT_TRUE(eventually([&] { return window_state(main) == c.away; })) << c.name;

        // Arguments and the working directory change nothing.
        const auto started = std::chrono::steady_clock::now();
        Program second(
            folders, bus,
            Launch{.arguments = {"--second", "kelmora://localhost/x", ""}, .working_directory = folders.home()});
        EXPECT_EQ(second.wait_exit(20s), 0) << c.name << ": " << second.standard_error();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
        EXPECT_EQ(second.standard_error(), "") << c.name;

        EXPECT_TRUE(eventually([&] {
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
    ASSERT_TRUE(eventually([&] { return is_a_socket(socket_file); }));
    Program second(folders, bus);
    EXPECT_EQ(second.wait_exit(20s), 0) << second.standard_error();
    EXPECT_TRUE(eventually([&] { return window_state(main).viewable && active_window() == main; }));
    EXPECT_EQ(find_windows(title), std::vector<std::string>{main});
}

TEST_F(SingleInstance, ASecondStartWithoutADisplayHandsOverWithoutLoadingTheToolkit) {
    Program first(folders, bus);
    const std::string main = main_window_of(first);
    ASSERT_FALSE(main.empty()) << first.standard_error();
    ASSERT_TRUE(eventually([&] { return is_a_socket(socket_file); }));

    // Twice: the running copy goes on serving hand-overs.
    for (const char* round : {"first", "second"}) {
        request_close(main);
        ASSERT_TRUE(eventually([&] { return !window_state(main).viewable; })) << round;
        // The dynamic linker names every library it loads on standard error.
        Program second(folders, bus,
                       Launch{.arguments = {"--round", round, ""},
                              .environment = {{"LD_DEBUG", "libs"}},
                              .unset = {"DISPLAY", "WAYLAND_DISPLAY"}});
        ASSERT_EQ(second.wait_exit(20s), 0) << round << ": " << second.standard_error();
        const std::string loaded = second.standard_error();
        EXPECT_NE(loaded.find("libstdc++"), std::string::npos) << "the dynamic linker said nothing: " << loaded;
        for (const char* heavy :
             {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libkelmora-desktop"})
            EXPECT_EQ(loaded.find(heavy), std::string::npos) << round << ": loaded " << heavy;

        EXPECT_TRUE(eventually([&] { return window_state(main).viewable; })) << round;
        EXPECT_EQ(find_windows(title), std::vector<std::string>{main}) << round;
    }
    EXPECT_TRUE(first.stays_running(0ms));
}

// A listening socket elsewhere, of the user who runs the tests: what its
// session bus would be to a start led there.
class Listener {
  public:
    explicit Listener(fs::path path) : path_(std::move(path)) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 8) == 0;
    }
    ~Listener() { close(fd_); }
    bool bound() const { return bound_; }
    const fs::path& path() const { return path_; }
    bool was_connected_to() const {
        const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return false;
        close(connection);
        return true;
    }

  private:
    fs::path path_;
    int fd_ = -1;
    bool bound_ = false;
};

TEST_F(SingleInstance, WhatAnotherUserLeftAtTheSocketPathOrTheLocksPlaceStillLetsTheProgramStart) {
    if (geteuid() != 0) GTEST_SKIP() << "leaving files of another user needs root";
    const uid_t nobody = 65534;
    const fs::path lock_folder = platform::single_instance::lock_fallback_folder(constants::identifier, geteuid());
    Listener bus_socket(folders.root() / "bus");
    ASSERT_TRUE(bus_socket.bound());

    enum class Squat { link_to_own_socket, foreign_lock_folder };
    for (auto squat : {Squat::link_to_own_socket, Squat::foreign_lock_folder}) {
        SCOPED_TRACE(static_cast<int>(squat));
        std::error_code ignored;
        fs::remove(socket_file, ignored);
        fs::remove_all(lock_folder, ignored);
        if (squat == Squat::link_to_own_socket) {
            fs::create_symlink(bus_socket.path(), socket_file);
            ASSERT_EQ(lchown(socket_file.c_str(), nobody, nobody), 0);
        } else {
            fs::create_directory(lock_folder);
            ASSERT_EQ(chown(lock_folder.c_str(), nobody, nobody), 0);
        }

        // Without a runtime folder the lock would go to the squatted place.
        Program program(folders, bus, Launch{.unset = {"XDG_RUNTIME_DIR"}});
        EXPECT_FALSE(main_window_of(program).empty()) << program.standard_error();
        EXPECT_TRUE(program.stays_running(0ms));
        EXPECT_FALSE(bus_socket.was_connected_to());
        if (squat == Squat::foreign_lock_folder) {
            // It listens, so a later start hands over to it.
            Program later(folders, bus, Launch{.unset = {"XDG_RUNTIME_DIR"}});
            EXPECT_EQ(later.wait_exit(20s), 0) << later.standard_error();
            EXPECT_EQ(find_windows(title).size(), 1u);
        }
        program.send(SIGTERM);
        EXPECT_EQ(program.wait_exit(20s), 0);
        fs::remove(socket_file, ignored);
        fs::remove_all(lock_folder, ignored);
    }
}

TEST_F(SingleInstance, ASocketFileLeftByAKilledCopyIsReplacedByTheNextStart) {
    {
        Program killed(folders, bus);
        ASSERT_FALSE(main_window_of(killed).empty()) << killed.standard_error();
        ASSERT_TRUE(eventually([&] { return is_a_socket(socket_file); }));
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
        ASSERT_TRUE(eventually([&] { return is_a_socket(socket_file); })) << signal;
        program.send(signal);
        EXPECT_EQ(program.wait_exit(20s), 0) << signal;
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket_file))) << signal;
    }
}

} // namespace
} // namespace kelmora::e2e
