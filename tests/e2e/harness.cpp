#include "harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <nlohmann/json.hpp>

#include "e2e_constants.hpp"

extern char** environ;

namespace kelmora::e2e {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e)
        out.emplace_back(*e);
    return out;
}

void set(std::vector<std::string>& env, const std::string& name, const std::string& value) {
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
    env.push_back(name + "=" + value);
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Runs a tool and returns its standard output.
std::string output_of(std::vector<std::string> argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto args = pointers(argv);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    if (spawned == 0) {
        char buffer[4096];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, std::size_t(n));
        waitpid(pid, nullptr, 0);
    }
    close(out[0]);
    return text;
}

// Reads one line from `fd` until the deadline; none at the end of the stream
// or the deadline.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, int(left.count())) <= 0) continue;
        char c;
        if (read(fd, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

// What a started child gets: descriptors 0, 1 and 2 (and 3 when given)
// from open descriptors or files, /dev/null otherwise.
struct ChildSpec {
    std::vector<std::string> argv;
    const std::vector<std::string>* environment = nullptr; // this process's when none
    int input = -1, output = -1, extra = -1;
    std::string output_file, error_file;
    std::string working_directory;
};

// Starts a child that the kernel kills when this process ends, however it
// ends, so a crashed test leaves no program, server or display behind.
pid_t start_child(const ChildSpec& child) {
    auto argv_copy = child.argv;
    auto args = pointers(argv_copy);
    std::vector<std::string> env_copy = child.environment ? *child.environment : current_environment();
    auto envp = pointers(env_copy);
    const auto open_or_null = [](const std::string& file, int flags) {
        return file.empty() ? open("/dev/null", flags | O_CLOEXEC)
                            : open(file.c_str(), flags | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    };
    const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = child.output >= 0 ? child.output : open_or_null(child.output_file, O_WRONLY);
    const int err = open_or_null(child.error_file, O_WRONLY);
    const int in = child.input >= 0 ? child.input : null_in;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        // Above 9 first, so no dup2 below overwrites a source it still needs.
        const int moved_in = fcntl(in, F_DUPFD, 10), moved_out = fcntl(out, F_DUPFD, 10),
                  moved_err = fcntl(err, F_DUPFD, 10);
        const int moved_extra = child.extra >= 0 ? fcntl(child.extra, F_DUPFD, 10) : -1;
        dup2(moved_in, 0);
        dup2(moved_out, 1);
        dup2(moved_err, 2);
        if (moved_extra >= 0) dup2(moved_extra, 3);
        if (!child.working_directory.empty() && chdir(child.working_directory.c_str()) != 0) _exit(127);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(null_in);
    if (child.output < 0) close(out);
    close(err);
    if (pid < 0) throw std::runtime_error(child.argv[0] + " cannot be started");
    return pid;
}

pid_t spawn(const std::vector<std::string>& argv, int output = -1, int input = -1, int extra = -1) {
    ChildSpec child;
    child.argv = argv;
    child.input = input;
    child.output = output;
    child.extra = extra;
    return start_child(child);
}

void end(int& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string hex(text.substr(i + 1, 2));
            char* stop = nullptr;
            const long value = std::strtol(hex.c_str(), &stop, 16);
            if (hex.size() == 2 && stop == hex.c_str() + 2) {
                out += char(value);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace

bool within(std::chrono::milliseconds timeout, const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

fs::path bundle_executable() {
    return KELMORA_BUNDLE_EXECUTABLE;
}

Folders::Folders() {
    std::string pattern = (fs::temp_directory_path() / "kelmora-e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* dir : {"data", "cache", "config", "runtime", "home"})
        fs::create_directories(root_ / dir);
    fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
}

Folders::~Folders() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

PrivateBus::PrivateBus() {
    // The standard session configuration, less its service folders.
    std::string pattern = (fs::temp_directory_path() / "kelmora-e2e-bus-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    config_ = fs::path(pattern) / "session.conf";
    std::ofstream(config_) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)" << pattern
                           << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    const std::string config_arg = "--config-file=" + config_.string();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0); // its notes on resource limits
    const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1", nullptr};
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        throw std::runtime_error("dbus-daemon cannot be started");
    }
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        address_ += c; // the first line, once it listens
    close(out[0]);
    if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(config_.parent_path(), ignored);
}

Program::Program(const Folders& folders, const PrivateBus& bus, Launch launch) {
    auto env = current_environment();
    set(env, "XDG_DATA_HOME", folders.data());
    set(env, "XDG_CACHE_HOME", folders.root() / "cache");
    set(env, "XDG_CONFIG_HOME", folders.root() / "config");
    set(env, "XDG_RUNTIME_DIR", folders.runtime());
    set(env, "HOME", folders.home());
    set(env, "DBUS_SESSION_BUS_ADDRESS", bus.address());
    set(env, "GSETTINGS_BACKEND", "memory");
    set(env, "NO_AT_BRIDGE", "1");
    for (const auto& [name, value] : launch.environment)
        set(env, name, value);
    for (const auto& name : launch.unset)
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });

    static int started = 0;
    stderr_file_ = folders.root() / ("stderr-" + std::to_string(++started));
    const std::string out_file = (folders.root() / ("stdout-" + std::to_string(started))).string();
    std::vector<std::string> argv{bundle_executable().string()};
    argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());

    pid_ = start_child({.argv = argv,
                        .environment = &env,
                        .output_file = out_file,
                        .error_file = stderr_file_.string(),
                        .working_directory = launch.working_directory.string()});
}

Program::~Program() {
    if (!status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> Program::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(20ms);
    }
    return status_;
}

bool Program::stays_running(std::chrono::milliseconds period) {
    return !wait_exit(period);
}

void Program::send(int signal) const {
    kill(pid_, signal);
}

std::string Program::standard_error() const {
    std::ifstream in(stderr_file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---------------------------------------------------------------- Desktop

Desktop::Desktop(bool window_manager) {
    if (const char* display = std::getenv("DISPLAY")) previous_ = display;
    int numbers[2];
    if (pipe2(numbers, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    try {
        server_ =
            spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"}, -1, -1, numbers[1]);
    } catch (...) {
        close(numbers[0]);
        close(numbers[1]);
        throw;
    }
    close(numbers[1]);
    const auto number = read_line(numbers[0], 20s);
    close(numbers[0]);
    if (!number || number->empty()) {
        end(server_);
        throw std::runtime_error("Xvfb gave no display");
    }
    display_ = ":" + *number;
    setenv("DISPLAY", display_.c_str(), 1);
    if (!window_manager) return;
    manager_ = spawn({"openbox", "--sm-disable"});
    // The manager is ready once it names itself on the root window.
    if (!within(20s, [] {
            return output_of({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
        })) {
        end(manager_);
        end(server_);
        throw std::runtime_error("openbox did not start");
    }
}

Desktop::~Desktop() {
    end(manager_);
    end(server_);
    if (previous_)
        setenv("DISPLAY", previous_->c_str(), 1);
    else
        unsetenv("DISPLAY");
}

WindowState window_state(const std::string& id) {
    WindowState state;
    const std::string info = output_of({"xwininfo", "-id", id});
    if (info.find("Map State:") == std::string::npos) return state;
    state.exists = true;
    state.viewable = info.find("Map State: IsViewable") != std::string::npos;
    state.iconic = output_of({"xprop", "-id", id, "WM_STATE"}).find("window state: Iconic") != std::string::npos;
    return state;
}

std::string active_window() {
    std::string id = output_of({"xdotool", "getactivewindow"});
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    return id;
}

void minimise(const std::string& id) {
    output_of({"xdotool", "windowminimize", id});
}

void request_close(const std::string& id) {
    output_of({"wmctrl", "-i", "-c", id});
}

std::size_t count_pixels(const std::string& id, std::uint32_t rgb) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    std::size_t count = 0;
    const Window window = std::strtoul(id.c_str(), nullptr, 10);
    // A window gone meanwhile is an X error, which must not end the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = 0;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
        XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child)) {
        // Only the part on the screen can be read.
        const int width = std::min(attributes.width, WidthOfScreen(attributes.screen) - x) - std::max(0, -x);
        const int height = std::min(attributes.height, HeightOfScreen(attributes.screen) - y) - std::max(0, -y);
        XImage* image = width > 0 && height > 0 ? XGetImage(display, window, std::max(0, -x), std::max(0, -y),
                                                            unsigned(width), unsigned(height), AllPlanes, ZPixmap)
                                                : nullptr;
        if (image) {
            for (int row = 0; row < image->height; ++row)
                for (int column = 0; column < image->width; ++column)
                    if ((XGetPixel(image, column, row) & 0xffffff) == rgb) ++count;
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return count;
}

// ---------------------------------------------------------------- LocalServer

namespace {

void write_routes(const fs::path& file, const Routes& routes) {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [path, route] : routes)
        json[path] = {
            {"status", route.status}, {"headers", route.headers}, {"body", route.body}, {"methods", route.methods}};
    const fs::path part = file.string() + ".part";
    std::ofstream(part) << json.dump();
    fs::rename(part, file); // whole, so the server never reads half a file
}

} // namespace

LocalServer::LocalServer(std::uint16_t port, Routes routes, fs::path root) : port_(port) {
    std::string pattern = (fs::temp_directory_path() / "kelmora-e2e-server-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    write_routes(dir_ / "routes.json", routes);
    std::vector<std::string> argv{"/usr/bin/python3",
                                  std::string(constants::support_dir) + "/https_server.py",
                                  "--cert",
                                  std::string(constants::server_cert),
                                  "--key",
                                  std::string(constants::server_key),
                                  "--routes",
                                  (dir_ / "routes.json").string(),
                                  "--log",
                                  (dir_ / "requests.log").string(),
                                  "--port",
                                  std::to_string(port)};
    if (!root.empty()) argv.insert(argv.end(), {"--root", root.string()});
    // A server of the test before may still hold the port for a moment.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = spawn(argv, out[1], in[0]);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        const auto line = read_line(out[0], 20s);
        close(out[0]);
        if (line && line->starts_with("port ")) return;
        close(input_);
        input_ = -1;
        end(pid_);
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the local server cannot listen on port " + std::to_string(port));
        std::this_thread::sleep_for(100ms);
    }
}

LocalServer::~LocalServer() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
        // It ends when its input closes; a stuck one is killed.
        if (!within(5s, [this] { return waitpid(pid_, nullptr, WNOHANG) == pid_; })) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

std::string LocalServer::url(std::string_view path) const {
    return "https://localhost:" + std::to_string(port_) + std::string(path);
}

void LocalServer::set_routes(const Routes& routes) {
    write_routes(dir_ / "routes.json", routes);
}

std::vector<ServedRequest> LocalServer::requests() const {
    std::vector<ServedRequest> out;
    std::ifstream log(dir_ / "requests.log");
    for (std::string line; std::getline(log, line);) {
        const auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_discarded()) continue; // a line still being written
        ServedRequest request{json.value("method", ""), json.value("path", ""), json.value("host", ""), {}};
        if (const auto headers = json.find("headers"); headers != json.end() && headers->is_object())
            for (const auto& [name, value] : headers->items())
                if (value.is_string()) request.headers[name] = value.get<std::string>();
        out.push_back(std::move(request));
    }
    return out;
}

std::vector<std::string> reports(const LocalServer& server, std::string_view path) {
    std::vector<std::string> out;
    const std::string prefix = std::string(path) + "?";
    for (const auto& request : server.requests())
        if (request.path.starts_with(prefix))
            out.push_back(percent_decoded(std::string_view(request.path).substr(prefix.size())));
    return out;
}

// ---------------------------------------------------------------- windows

std::vector<std::string> find_windows(const std::string& title, bool only_visible) {
    std::vector<std::string> argv{"xdotool", "search"};
    if (only_visible) argv.push_back("--onlyvisible");
    argv.insert(argv.end(), {"--name", "^" + title + "$"});
    std::istringstream ids(output_of(argv));
    std::vector<std::string> out;
    for (std::string id; std::getline(ids, id);)
        if (!id.empty()) out.push_back(id);
    return out;
}

} // namespace kelmora::e2e
