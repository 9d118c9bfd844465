/*
 * Starts and stops the helper processes of the network tests and keeps their state on disk. Child
 * spawns a program with its stdout and stdin on pipes, reads a port from its first output line,
 * and on destruction terminates and reaps it. UpdateServer and Proxy each own a TempDir, start a
 * Python script through Child and read back its JSON-lines request log. ScopedEnv saves each
 * variable's old value before changing it and restores them all when it ends.
 */
#include "servers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

// posix_spawn is given this, so variables that ScopedEnv has set or removed reach the spawned
// scripts.
extern char** environ;

namespace updater_test {
namespace {

using Clock = std::chrono::steady_clock;

// posix_spawn does no PATH search, so the interpreter is named by its full path.
constexpr const char* python = "/usr/bin/python3";

// The pointers borrow argv's strings and stay valid only while argv lives; the trailing null ends
// the list, as posix_spawn requires.
std::vector<char*> c_args(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

std::vector<nlohmann::json> read_lines(const fs::path& log) {
    std::vector<nlohmann::json> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
}

// Waits up to 20 seconds for the child's first line; std::stoi throws if that line is not a
// number.
int start_port(Child& child) {
    const std::string line = child.first_line(std::chrono::seconds(20));
    return std::stoi(line);
}

} // namespace

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kelmora-updater-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder, so the filled-in pattern is the
    // path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

Child::Child(const std::vector<std::string>& argv) {
    // The child's standard input stays open while this process lives: the
    // scripts end by themselves when it closes, so a crashed test leaves no
    // server behind.
    int out[2], in[2];
    // Both pipes are close-on-exec, so the child keeps none of their original ends; the dup2
    // actions give it plain copies on stdout and stdin only.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    auto args = c_args(argv);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends, so a read on out_ sees end of file once the child exits,
    // which first_line reports as an early end.
    close(out[1]);
    close(in[0]);
    out_ = out[0];
    in_ = in[1];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

Child::~Child() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Sends SIGTERM first and checks every 10 ms for up to 5 seconds, then sends SIGKILL and
        // waits without a limit, so the child is reaped before its pipes close.
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (out_ >= 0) close(out_);
    if (in_ >= 0) close(in_);
}

std::string Child::first_line(std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    std::string line;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) throw std::runtime_error("no line from the child in time");
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char c = 0;
        // Reads one byte at a time, so nothing after the newline is taken from the pipe.
        const ssize_t n = read(out_, &c, 1);
        if (n <= 0) throw std::runtime_error("the child ended before its first line");
        if (c == '\n') return line;
        line += c;
    }
}

int run(const std::vector<std::string>& argv) {
    pid_t pid = -1;
    auto args = c_args(argv);
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that was ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TestCa::TestCa(const fs::path& dir)
    : ca(dir / "ca.pem"), server_cert(dir / "server.pem"), server_key(dir / "server.key") {
    const std::string script = std::string(KELMORA_SOURCE_DIR) + "/tests/support/make_test_ca.sh";
    if (run({"/bin/bash", script, dir.string()}) != 0) throw std::runtime_error("make_test_ca.sh failed");
}

UpdateServer::UpdateServer(const TestCa& ca, Transport transport, std::string host)
    : transport_(transport), host_(std::move(host)) {
    // dir_ is declared first, so it already exists here, and this write makes sure routes.json is
    // present before the script starts; /__ready answers 200.
    route("/__ready", {{"status", 200}});
    std::vector<std::string> argv = {python,     std::string(UPDATER_TEST_DIR) + "/update_server.py",
                                     "--routes", (dir_.path() / "routes.json").string(),
                                     "--log",    (dir_.path() / "requests.log").string(),
                                     "--host",   host_};
    if (transport == Transport::https) {
        argv.insert(argv.end(), {"--cert", ca.server_cert.string(), "--key", ca.server_key.string()});
    }
    child_.emplace(argv);
    port_ = start_port(*child_);
}

std::string UpdateServer::origin() const {
    const std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    return std::string(transport_ == Transport::https ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

// Each call replaces that path's answer, keeps all the others and rewrites the whole file.
void UpdateServer::route(const std::string& path, nlohmann::json answer) {
    routes_[path] = std::move(answer);
    // Written whole, then renamed, so the server never reads half a file.
    const fs::path tmp = dir_.path() / "routes.json.tmp";
    std::ofstream(tmp) << routes_.dump();
    fs::rename(tmp, dir_.path() / "routes.json");
}

std::vector<nlohmann::json> UpdateServer::requests() const {
    return read_lines(dir_.path() / "requests.log");
}

// at("path") throws if a logged request has no path.
std::vector<std::string> UpdateServer::paths() const {
    std::vector<std::string> out;
    for (const auto& r : requests())
        out.push_back(r.at("path").get<std::string>());
    return out;
}

Proxy::Proxy() {
    child_.emplace(std::vector<std::string>{python, std::string(UPDATER_TEST_DIR) + "/connect_proxy.py", "--log",
                                            (dir_.path() / "proxy.log").string()});
    port_ = start_port(*child_);
}

std::vector<nlohmann::json> Proxy::requests() const {
    return read_lines(dir_.path() / "proxy.log");
}

ScopedEnv::~ScopedEnv() {
    // Values are restored newest first, so a name changed twice ends with the value it had before
    // the first change. Setting X to a and then to b saves (X, original) and then (X, a); a is put
    // back first, then the original.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

void ScopedEnv::remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    // A variable that was absent is saved as nullopt, so the destructor removes it instead of
    // setting it to an empty value.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

ScopedEnv& ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
    return *this;
}

ScopedEnv& ScopedEnv::unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
    return *this;
}

ScopedEnv& ScopedEnv::without_proxies() {
    for (const char* name :
         {"all_proxy", "ALL_PROXY", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
        unset(name);
    return *this;
}

// Headers are logged as [name, value] pairs; names match without regard to case, and the first
// match is returned.
std::optional<std::string> header(const nlohmann::json& request, std::string_view name) {
    for (const auto& pair : request.at("headers")) {
        const std::string n = pair.at(0).get<std::string>();
        if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(),
                                                  [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return pair.at(1).get<std::string>();
    }
    return std::nullopt;
}

// Standard base64 with '=' padding: every 3 bytes give 4 characters. For example, 4 bytes give one
// full group, then 2 characters plus "==", 8 characters in all.
std::string base64(std::string_view bytes) {
    static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out += table[(v >> s) & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        // When two bytes are left over, the third character is real and only one '=' follows it.
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace updater_test
