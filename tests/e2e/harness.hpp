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

// True once `holds` returns true, checked every 20 ms; false at the deadline.
bool within(std::chrono::milliseconds timeout, const std::function<bool()>& holds);

// An X server of the test's own (Xvfb) with, when asked, a window manager
// (openbox), which minimising, the active window and close requests need:
// a bare X server has none of them. While it lives it is the display of this
// process and of every program the test starts; the one before comes back
// when it goes.
class Desktop {
  public:
    explicit Desktop(bool window_manager = true);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
    const std::string& display() const { return display_; }

  private:
    int server_ = -1;
    int manager_ = -1;
    std::string display_;
    std::optional<std::string> previous_;
};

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
// Asks the window manager to minimise the window, or to close it as its
// close button does.
void minimise(const std::string& id);
void request_close(const std::string& id);
// How many pixels of the window show exactly `rgb` (0xRRGGBB), as the X
// server holds them: what a person sees, in numbers. 0 when the window is not
// viewable or cannot be read.
std::size_t count_pixels(const std::string& id, std::uint32_t rgb);

// One request a LocalServer answered.
struct ServedRequest {
    std::string method;
    std::string path;                           // with the query
    std::string host;                           // the Host header
    std::map<std::string, std::string> headers; // by lower-case name
};

struct Route {
    int status = 200;
    std::map<std::string, std::string> headers = {{"Content-Type", "text/html; charset=utf-8"}};
    std::string body = {};
    std::vector<std::string> methods = {"GET", "HEAD"};
};
using Routes = std::map<std::string, Route>; // by path, without the query

// tests/support/https_server.py on 127.0.0.1 at a fixed port, with the test
// build's server certificate (localhost and 127.0.0.1, signed by the
// authority the bundle trusts): the local dashboard or update server. It
// answers from the routes, then from the files under `root`, else 404, and
// logs every request. It stops with the object.
class LocalServer {
  public:
    explicit LocalServer(std::uint16_t port, Routes routes = {}, std::filesystem::path root = {});
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://localhost:PORT" followed by `path`.
    std::string url(std::string_view path = "/") const;
    // Read afresh for each request.
    void set_routes(const Routes& routes);
    std::vector<ServedRequest> requests() const;

  private:
    std::uint16_t port_;
    int pid_ = -1;
    int input_ = -1; // the server ends when this closes
    std::filesystem::path dir_;
};

// The query of every request to `path` ("/report?<query>"), percent-decoded,
// oldest first: how the test pages tell the test what they saw.
std::vector<std::string> reports(const LocalServer& server, std::string_view path = "/report");

} // namespace kelmora::e2e
