#pragma once
// The end-to-end harness: the assembled bundle, started as a user would start
// it, under the Xvfb display the tests run on, with folders of its own and a
// private session bus, observed from outside (exit status, standard error,
// files, X11 windows).
//
// Threads: one test thread; nothing here is shared.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/bus.hpp"
#include "support/display.hpp"
#include "support/folders.hpp"
#include "support/https_server.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

namespace kelmora::e2e {

using namespace std::chrono_literals;

// The executable inside "Kelmora Trading.app/Contents/MacOS".
std::filesystem::path bundle_executable();

using test::eventually;
using test::Folders;
using test::HttpsServer;
using test::PrivateBus;
using test::PrivateDisplay;
using test::Route;
using test::Routes;
using test::ServedRequest;
using test::WindowManager;

struct Launch {
    std::vector<std::string> arguments = {};             // after the program's path
    std::map<std::string, std::string> environment = {}; // set or replaced
    std::vector<std::string> unset = {};                 // removed ("DISPLAY")
    std::filesystem::path working_directory = {};        // empty: the test's own
    std::filesystem::path executable = {};               // empty: the built bundle's
};

// One start of the program. Its standard output and error go to files in the
// folders' root. A program still running when the object goes is killed.
class Program {
  public:
    Program(const Folders& folders, const PrivateBus& bus, Launch launch = {});

    int pid() const { return process_.pid(); }
    // The exit status, or 128 + the signal that ended it; none while it runs
    // past `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    // True when the program is still running after `period`.
    bool stays_running(std::chrono::milliseconds period);
    void send(int signal) const;
    std::string standard_error() const;

  private:
    static test::Process start(const Folders& folders, const std::string& bus_address, const Launch& launch);

    test::Process process_;
};

// X11 windows whose title matches `title` exactly, as xdotool finds them;
// only visible (mapped) ones when asked, only those of process `pid` when
// one is given.
std::vector<std::string> find_windows(const std::string& title, bool only_visible = false, int pid = 0);
// The program's one visible main window (titled with the product's name),
// once it shows; empty when the program ends first or it never shows within
// the default wait.
std::string main_window_of(Program& program);

// What a window manager and the X server say of one window.
struct WindowState {
    bool exists = false;
    bool viewable = false; // mapped, and so are its parents
    bool iconic = false;   // minimised (the window manager's WM_STATE)
    friend bool operator==(const WindowState&, const WindowState&) = default;
};
WindowState window_state(const std::string& id);
// The window manager's active window; empty without one.
std::string active_window();
// Asks the window manager to minimise the window.
void minimise(const std::string& id);
// Asks the window to close, as a window manager's close button does
// (WM_DELETE_WINDOW); works with or without a manager.
void request_close(const std::string& id);
// How many pixels of the window show exactly `rgb` (0xRRGGBB), as the X
// server holds them: what a person sees, in numbers. 0 when the window is not
// viewable or cannot be read.
std::size_t count_pixels(const std::string& id, std::uint32_t rgb);

// The local dashboard or update server: the one test server on a fixed
// port, with the end-to-end build's certificate (signed by the authority the
// bundle trusts). A route without a Content-Type is a page. Throws when it
// cannot listen.
HttpsServer serve(std::uint16_t port, Routes routes = {}, std::filesystem::path root = {});

} // namespace kelmora::e2e
