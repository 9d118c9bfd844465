#pragma once
// The end-to-end harness: the assembled bundle, started as a user would start
// it, under the Xvfb display the tests run on, with folders of its own and a
// private session bus, observed from outside (exit status, standard error,
// files, X11 windows).
//
// Threads: one test thread; nothing here is shared.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::e2e {

using namespace std::chrono_literals;

// The executable inside "Kelmora Trading.app/Contents/MacOS".
std::filesystem::path bundle_executable();

// Private XDG folders and home, removed with the object.
class Folders {
public:
    Folders();
    ~Folders();
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data() const { return root_ / "data"; }       // XDG_DATA_HOME
    std::filesystem::path runtime() const { return root_ / "runtime"; } // XDG_RUNTIME_DIR
    std::filesystem::path home() const { return root_ / "home"; }
    // The program's per-application data folder for `identifier`.
    std::filesystem::path app_data(const std::string& identifier) const { return data() / identifier; }

private:
    std::filesystem::path root_;
};

// A session bus of the test's own (dbus-daemon), so nothing reaches the
// machine's session or starts one. It activates no services: whatever a test
// needs on it (a fake notification service) the test starts itself.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    const std::string& address() const { return address_; }

private:
    int pid_ = -1;
    std::string address_;
    std::filesystem::path config_;
};

struct Launch {
    std::vector<std::string> arguments = {};             // after the program's path
    std::map<std::string, std::string> environment = {}; // set or replaced
    std::vector<std::string> unset = {};                 // removed ("DISPLAY")
    std::filesystem::path working_directory = {};        // empty: the test's own
};

// One start of the program. Its standard output and error go to files in the
// folders' root. A program still running when the object goes is killed.
class Program {
public:
    Program(const Folders& folders, const PrivateBus& bus, Launch launch = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    int pid() const { return pid_; }
    // The exit status, or 128 + the signal that ended it; none while it runs
    // past `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    // True when the program is still running after `period`.
    bool stays_running(std::chrono::milliseconds period);
    void send(int signal) const;
    std::string standard_error() const;

private:
    int pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path stderr_file_;
};

// X11 windows whose title matches `title` exactly, as xdotool finds them;
// only visible (mapped) ones when asked.
std::vector<std::string> find_windows(const std::string& title, bool only_visible = false);

} // namespace kelmora::e2e
