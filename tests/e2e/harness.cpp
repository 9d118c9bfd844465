#include "harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kelmora::e2e {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) out.emplace_back(*e);
    return out;
}

void set(std::vector<std::string>& env, const std::string& name, const std::string& value) {
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
    env.push_back(name + "=" + value);
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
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
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
        waitpid(pid, nullptr, 0);
    }
    close(out[0]);
    return text;
}

} // namespace

fs::path bundle_executable() { return KELMORA_BUNDLE_EXECUTABLE; }

Folders::Folders() {
    std::string pattern = (fs::temp_directory_path() / "kelmora-e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* dir : {"data", "cache", "config", "runtime", "home"}) fs::create_directories(root_ / dir);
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
  <listen>unix:tmpdir=)" << pattern << R"(</listen>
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
    while (read(out[0], &c, 1) == 1 && c != '\n') address_ += c; // the first line, once it listens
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
    for (const auto& [name, value] : launch.environment) set(env, name, value);
    for (const auto& name : launch.unset) std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });

    static int started = 0;
    stderr_file_ = folders.root() / ("stderr-" + std::to_string(++started));
    const std::string out_file = (folders.root() / ("stdout-" + std::to_string(started))).string();
    std::vector<std::string> argv{bundle_executable().string()};
    argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!launch.working_directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, launch.working_directory.c_str());
    auto args = pointers(argv);
    auto envp = pointers(env);
    const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("the program cannot be started");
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

bool Program::stays_running(std::chrono::milliseconds period) { return !wait_exit(period); }

void Program::send(int signal) const { kill(pid_, signal); }

std::string Program::standard_error() const {
    std::ifstream in(stderr_file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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
