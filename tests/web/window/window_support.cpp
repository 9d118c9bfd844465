#include "window_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "address/address.hpp"
#include "config/record.hpp"
#include "menu/menu.hpp"
#include "offline/assets.hpp"
#include "platform/assets/serve.hpp"
#include "run.hpp"
#include "shell/opener.hpp"
#include "shell/page.hpp"

extern char** environ;

namespace kelmora::window_test {
namespace fs = std::filesystem;
namespace ps = platform::shell;
using kelmora::test::Inbox;

namespace {

void private_display() {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::_Exit(4);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(pipe_fds[1], 3); // the copy stays open across exec
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    std::string display;
    pollfd ready{pipe_fds[0], POLLIN, 0};
    char c;
    while (pid > 0 && poll(&ready, 1, 20000) == 1 && read(pipe_fds[0], &c, 1) == 1 && c != '\n')
        display += c;
    close(pipe_fds[0]);
    if (display.empty()) {
        std::fprintf(stderr, "the private X server did not start\n");
        std::_Exit(4);
    }
    setenv("DISPLAY", (":" + display).c_str(), 1);
}

} // namespace

fs::path private_child() {
    const fs::path root = kelmora::test::private_environment();
    private_display();
    return root;
}

std::uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    std::uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// ---------------------------------------------------------------- LiveServer

LiveServer::LiveServer(const fs::path& scratch, std::uint16_t port, const fs::path& routes) {
    std::string pattern = (scratch / "live-server-XXXXXX.log").string();
    const int log_fd = mkstemps(pattern.data(), 4);
    if (log_fd >= 0) close(log_fd);
    log_ = pattern;

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    const auto ca = kelmora::test::test_ca_dir();
    const std::string cert = (ca / "server.pem").string(), key = (ca / "server.key").string();
    const std::string port_text = std::to_string(port), log_text = log_.string();
    const std::string routes_text = routes.string();
    std::vector<const char*> argv = {
        "/usr/bin/python3", KELMORA_HTTPS_SERVER_SCRIPT, "--cert", cert.c_str(),     "--key",  key.c_str(),
        "--root",           KELMORA_WINDOW_PAGES_DIR,    "--log",  log_text.c_str(), "--port", port_text.c_str()};
    if (!routes.empty()) {
        argv.push_back("--routes");
        argv.push_back(routes_text.c_str());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_fd_ = in[1]; // the server ends when this closes, also when we die
    if (spawned != 0) {
        close(out[0]);
        ADD_FAILURE() << "cannot start the live server";
        return;
    }
    // The first line is "port N"; nothing else is written.
    auto first = std::async(std::launch::async, [fd = out[0]] {
        std::string line;
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n')
            line += c;
        close(fd);
        return line;
    });
    if (first.wait_for(20s) == std::future_status::ready) {
        const std::string line = first.get();
        if (line.starts_with("port ")) port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
    }
    if (port_ == 0) ADD_FAILURE() << "the live server did not start";
}

LiveServer::~LiveServer() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove(log_, ignored);
}

std::string LiveServer::origin(std::string_view host) const {
    return "https://" + std::string(host) + ":" + std::to_string(port_);
}

std::string LiveServer::url(std::string_view path, std::string_view host) const {
    return origin(host) + std::string(path);
}

std::vector<std::string> LiveServer::requests() const {
    std::vector<std::string> paths;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
        const auto entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_object() && entry.contains("path")) paths.push_back(entry["path"].get<std::string>());
    }
    return paths;
}

std::size_t LiveServer::count(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& p : requests())
        n += p == path;
    return n;
}

bool LiveServer::wait_for(std::string_view path, std::size_t times, std::chrono::milliseconds timeout) const {
    return eventually([&] { return count(path) >= times; }, timeout);
}

// ---------------------------------------------------------------- OpenedRecord

OpenedRecord::OpenedRecord(const fs::path& root) : log_(root / "opened.log") {
    const fs::path applications = root / "data" / "applications";
    fs::create_directories(applications);
    std::ofstream(applications / "kelmora-test-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
        << "Exec=/usr/bin/python3 \"" KELMORA_RECORD_OPEN_SCRIPT "\" \"" << log_.string() << "\" %u\n"
        << "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n";
    std::ofstream(root / "config" / "mimeapps.list") << "[Default Applications]\n"
                                                     << "x-scheme-handler/http=kelmora-test-recorder.desktop\n"
                                                     << "x-scheme-handler/https=kelmora-test-recorder.desktop\n"
                                                     << "x-scheme-handler/mailto=kelmora-test-recorder.desktop\n"
                                                     << "x-scheme-handler/tel=kelmora-test-recorder.desktop\n";
}

std::vector<std::string> OpenedRecord::addresses() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

bool OpenedRecord::wait_for_count(std::size_t n, std::chrono::milliseconds timeout) const {
    return eventually([&] { return addresses().size() >= n; }, timeout);
}

// ---------------------------------------------------------------- the application

ps::Context window_context(const std::string& live_origin) {
    auto context = kelmora::test::test_context();
    // The product's policy, with the test server in place of the live address.
    const std::string policy = config::content_security_policy(live_origin);
    context.config.content_security_policy = policy;
    context.assets = [policy](std::string_view path_and_query) {
        auto answer = platform::assets::serve(offline::asset_table(), path_and_query, policy);
        return ps::AssetResponse{answer.status, std::move(answer.headers), std::move(answer.body)};
    };
    return context;
}

ps::AppBuilder window_builder(const std::string& live_origin) {
    ps::AppBuilder builder;
    auto live = address::Address::parse(live_origin);
    EXPECT_TRUE(live) << live_origin;
    builder.plugin(shell::opener_plugin());
    builder.manage(std::move(*live));
    builder.manage_new<shell::Page>();
    builder.on_menu_event(menu::on_menu_event);
    return builder;
}

void run_window_scenario(const fs::path& root, const std::string& live_origin, kelmora::test::Driver driver,
                         std::optional<ps::Context> context) {
    kelmora::test::run_scenario(
        window_builder(live_origin),
        [root, driver = std::move(driver)](const ps::AppHandle& app) {
            app.on_cleanup([root] {
                std::error_code ignored;
                fs::remove_all(root, ignored);
            });
            driver(app);
        },
        on_run_event, context ? std::move(*context) : window_context(live_origin));
}

std::optional<std::string> js(const ps::Window& window, const std::string& script) {
    auto result = std::make_shared<Inbox<platform::Result<std::string>>>();
    window.eval(script, [result](platform::Result<std::string> r) { result->push(std::move(r)); });
    if (!result->wait_for_count(1)) return std::nullopt;
    const auto answer = result->items().front();
    if (!answer) {
        std::fprintf(stderr, "script failed: %s: %s\n", script.c_str(), answer.error().message.c_str());
        return std::nullopt;
    }
    return *answer;
}

std::optional<nlohmann::json> js_json(const ps::Window& window, const std::string& script) {
    const auto text = js(window, script);
    if (!text) return std::nullopt;
    return nlohmann::json::parse(*text, nullptr, false);
}

bool js_until(const ps::Window& window, const std::string& script, const nlohmann::json& expected,
              std::chrono::milliseconds timeout) {
    return eventually([&] { return js_json(window, script) == expected; }, timeout);
}

bool shows(const ps::Window& window, const std::string& url, std::chrono::milliseconds timeout) {
    return js_until(window, "[location.href, document.readyState]", nlohmann::json::array({url, "complete"}), timeout);
}

std::optional<ps::Window> window_named(const ps::AppHandle& app, std::string_view label,
                                       std::chrono::milliseconds timeout) {
    std::optional<ps::Window> found;
    eventually([&] { return bool(found = app.window(label)); }, timeout);
    return found;
}

namespace {

// What `command` writes on standard output, trimmed; none when it fails.
std::optional<std::string> output_of(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[256];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    if (pclose(pipe) != 0) return std::nullopt;
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back())))
        out.pop_back();
    return out;
}

} // namespace

bool click_in_window(int x, int y) {
    std::string id;
    // The window's content may still be on its way to the X server.
    const bool found = eventually([&] {
        const auto ids = output_of("xdotool search --onlyvisible --pid " + std::to_string(getpid()));
        if (!ids || ids->empty() || ids->find('\n') != std::string::npos) return false;
        id = *ids;
        return true;
    });
    if (!found) return false;
    return std::system(
               ("xdotool mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y) + " click 1")
                   .c_str()) == 0;
}

double timer_rate(const ps::Window& window, std::chrono::milliseconds span) {
    const auto ticks = [&] { return js_json(window, "window.ticks").value_or(nullptr); };
    const auto first = ticks();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span); // the measuring window itself
    const auto second = ticks();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!first.is_number() || !second.is_number()) return -1;
    return (second.get<double>() - first.get<double>()) / took.count();
}

} // namespace kelmora::window_test
