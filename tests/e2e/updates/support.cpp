#include "support.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

extern char** environ;

namespace kelmora::update_e2e {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> c_args(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Waits for `pid` to end within `timeout`; its status as wait_exit gives it.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (got < 0) return std::nullopt; // not ours to wait for
        if (Clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

// Runs a tool and gives what it printed.
std::string capture(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto args = c_args(argv);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    if (spawned == 0) {
        char buffer[4096];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        waitpid(pid, nullptr, 0);
    }
    close(out[0]);
    return text;
}

} // namespace

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds timeout, std::chrono::milliseconds step) {
    const auto deadline = Clock::now() + timeout;
    while (!holds()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

Folders::Folders() {
    std::string pattern = (fs::temp_directory_path() / "kelmora-e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* dir : {"data", "config", "cache", "runtime", "home", "tmp"})
        fs::create_directories(root_ / dir);
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const std::pair<const char*, std::string> values[] = {
        {"XDG_DATA_HOME", data()},
        {"XDG_CONFIG_HOME", root_ / "config"},
        {"XDG_CACHE_HOME", root_ / "cache"},
        {"XDG_RUNTIME_DIR", root_ / "runtime"},
        {"HOME", home()},
        {"TMPDIR", tmp()},
        {"NO_AT_BRIDGE", "1"},
        {"GSETTINGS_BACKEND", "memory"},
    };
    for (const auto& [name, value] : values) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }
}

Folders::~Folders() {
    for (const auto& [name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
}

Process::Process(const std::vector<std::string>& argv, const fs::path& logs) : logs_(logs) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string out = logs.string() + ".out", err = logs.string() + ".err";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto args = c_args(argv);
    const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Process::~Process() {
    if (!status_) end_process(pid_);
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout) {
    if (!status_) status_ = reap(pid_, timeout);
    return status_;
}

std::string Process::standard_error() const {
    return read_file(logs_.string() + ".err");
}

void adopt_orphans() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void end_process(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (!reap(pid, 10s)) {
        kill(pid, SIGKILL);
        reap(pid, 10s);
    }
}

int run(const std::vector<std::string>& argv) {
    auto args = c_args(argv);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<pid_t> processes_of(const fs::path& executable) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_ec;
        if (fs::read_symlink(entry.path() / "exe", link_ec) == executable) out.push_back(std::stoi(name));
    }
    return out;
}

std::vector<unsigned long> windows_titled(const std::string& title, pid_t pid, Mapped mapped) {
    std::vector<std::string> argv = {"xdotool", "search", "--all", "--pid", std::to_string(pid)};
    if (mapped == Mapped::only) argv.push_back("--onlyvisible");
    argv.insert(argv.end(), {"--name", "^" + title + "$"});
    std::vector<unsigned long> out;
    std::istringstream lines(capture(argv));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.push_back(std::stoul(line));
    return out;
}

bool request_close(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

FileServer::FileServer(int port, const fs::path& root, const fs::path& cert, const fs::path& key, const fs::path& log)
    : log_(log) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::vector<std::string> argv = {"/usr/bin/python3",
                                           KELMORA_E2E_HTTPS_SERVER,
                                           "--cert",
                                           cert.string(),
                                           "--key",
                                           key.string(),
                                           "--root",
                                           root.string(),
                                           "--log",
                                           log.string(),
                                           "--port",
                                           std::to_string(port)};
    auto args = c_args(argv);
    const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_fd_ = in[1];
    if (spawned != 0) throw std::runtime_error("cannot start the update server");
    // Its first line, "port N", says it listens.
    std::string line;
    pollfd ready{out[0], POLLIN, 0};
    char c = 0;
    while (poll(&ready, 1, 20000) == 1 && read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    if (line != "port " + std::to_string(port)) throw std::runtime_error("the update server did not start: " + line);
}

FileServer::~FileServer() {
    if (stdin_fd_ >= 0) close(stdin_fd_); // it ends when its input closes
    if (!reap(pid_, 10s)) end_process(pid_);
}

std::vector<std::string> FileServer::paths() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(nlohmann::json::parse(line).value("path", ""));
    return out;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        if (lstat(entry.path().c_str(), &st) != 0) continue;
        std::ostringstream line;
        line << std::oct << st.st_mode << std::dec << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << '.'
             << st.st_mtim.tv_nsec;
        out[fs::relative(entry.path(), root).string()] = line.str();
    }
    return out;
}

} // namespace kelmora::update_e2e
