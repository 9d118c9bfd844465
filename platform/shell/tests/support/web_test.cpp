#include "web_test.hpp"

#include <gtest/gtest-spi.h>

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
#include <future>
#include <thread>

extern char** environ;

namespace kelmora::test {
namespace fs = std::filesystem;
using namespace platform::shell;

namespace {

// Scenarios start threads and a toolkit; each child is a fresh process.
class ThreadsafeDeathTests : public ::testing::Environment {
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
[[maybe_unused]] ::testing::Environment* const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests);

// A child's failed expectations, from any of its threads, are collected here
// and written to standard error, which the death test shows.
::testing::TestPartResultArray* child_failures() {
    static auto* results = new ::testing::TestPartResultArray;
    static auto* intercept = new ::testing::ScopedFakeTestPartResultReporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, results);
    (void)intercept;
    return results;
}

} // namespace

int report_child_failures() {
    static std::mutex mutex;
    static int printed = 0;
    std::lock_guard lock(mutex);
    const auto* results = child_failures();
    int failed = 0;
    for (int i = 0; i < results->size(); ++i) {
        const auto& r = results->GetTestPartResult(i);
        if (!r.failed()) continue;
        if (i >= printed)
            std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
        ++failed;
    }
    printed = results->size();
    return failed;
}

void end_child() {
    const int failed = report_child_failures();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(failed > 0 ? 1 : 0);
}

namespace {
fs::path private_root;
}

fs::path private_environment() {
    std::string pattern = (fs::temp_directory_path() / "kelmora-shell-web-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::_Exit(4);
    }
    const fs::path root = pattern;
    for (const char* dir : {"data", "cache", "config", "runtime"})
        fs::create_directories(root / dir);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    // No bus to reach: nothing may start one on the tests' behalf.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    private_root = root;
    return root;
}

void collect_child_failures() {
    child_failures();
}

void private_display() {
    int ready[2];
    if (pipe(ready) != 0) {
        std::perror("pipe");
        std::_Exit(4);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The server goes when the child that started it goes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    std::string display;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n')
        display += c; // written once it accepts clients
    close(ready[0]);
    if (display.empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        std::_Exit(4);
    }
    setenv("DISPLAY", (":" + display).c_str(), 1);
}

fs::path test_ca_dir() {
    return KELMORA_TEST_CA_DIR;
}
fs::path pages_dir() {
    return KELMORA_TEST_PAGES_DIR;
}

HttpsServer::HttpsServer(fs::path root, std::string cert_name) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    const std::string cert = (test_ca_dir() / (cert_name + ".pem")).string();
    const std::string key = (test_ca_dir() / (cert_name + ".key")).string();
    const std::string root_text = root.string();
    const char* argv[] = {"/usr/bin/python3", KELMORA_HTTPS_SERVER, "--cert", cert.c_str(), "--key", key.c_str(),
                          "--root",           root_text.c_str(),    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_fd_ = in[1]; // the server ends when this closes, also when we die
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start the test server";
        close(out[0]);
        return;
    }
    // One reader for the server's whole life: "PORT n" first, then requests.
    auto port = std::make_shared<std::promise<int>>();
    auto port_known = port->get_future();
    reader_ = std::thread([fd = out[0], port, this] {
        FILE* lines = fdopen(fd, "r");
        char buffer[4096];
        bool first = true;
        while (lines && std::fgets(buffer, sizeof buffer, lines)) {
            std::string_view line(buffer);
            if (line.ends_with('\n')) line.remove_suffix(1);
            if (first && line.starts_with("PORT ")) {
                port->set_value(std::atoi(std::string(line.substr(5)).c_str()));
                first = false;
            } else if (line.starts_with("REQUEST GET ")) {
                requests_.push(std::string(line.substr(12)));
            }
        }
        if (first) port->set_value(0);
        if (lines) std::fclose(lines);
    });
    if (port_known.wait_for(20s) == std::future_status::ready) port_ = port_known.get();
    if (port_ == 0) ADD_FAILURE() << "the test server did not start";
}

HttpsServer::~HttpsServer() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join(); // it ends with the server's output
}

std::string HttpsServer::url(std::string_view path, std::string_view host) const {
    return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

Context test_context() {
    Context context;
    context.config.product_name = "Kelmora Test";
    context.config.version = "1.2.3";
    context.config.identifier = "test.kelmora.shell";
    context.package = platform::PackageInfo{"Kelmora Test", *platform::Version::parse("1.2.3"), "", "", "kelmora-test"};
    context.extra_ca_file = (test_ca_dir() / "ca.pem").string();
    return context;
}

void run_scenario(AppBuilder builder, Driver driver, RunEventHandler on_event, Context context) {
    collect_child_failures();
    std::thread([] {
        std::this_thread::sleep_for(60s);
        std::fprintf(stderr, "scenario timed out\n");
        std::_Exit(3);
    }).detach();
    builder.setup([driver = std::move(driver)](const AppHandle& app) -> platform::Status {
        if (!private_root.empty())
            app.on_cleanup([] {
                std::error_code ignored;
                fs::remove_all(private_root, ignored);
            });
        std::thread([driver, app] {
            driver(app);
            app.exit(report_child_failures() > 0 ? 1 : 0);
        }).detach();
        return {};
    });
    auto app = std::move(builder).build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "build failed: %s\n", app.error().message.c_str());
        std::_Exit(5);
    }
    const auto error = std::move(*app).run([on_event](const AppHandle& handle, RunEvent& event) {
        if (on_event) on_event(handle, event);
    });
    std::fprintf(stderr, "run returned: %s\n", error.message.c_str());
    std::_Exit(6);
}

PageCommandHandler Reports::handler() {
    return [this](const AppHandle&, const CommandRequest& request, Responder responder) {
        calls.push(request);
        responder.resolve(nullptr);
        return true;
    };
}

std::vector<nlohmann::json> Reports::of(std::string_view command) const {
    std::vector<nlohmann::json> out;
    for (const auto& call : calls.items())
        if (call.command == command)
            if (const auto* json = std::get_if<nlohmann::json>(&call.payload)) out.push_back(*json);
    return out;
}

bool Reports::wait_for(std::string_view command, std::size_t count, std::chrono::milliseconds timeout) const {
    return calls.wait(
        [&](const auto& items) {
            return std::size_t(std::count_if(items.begin(), items.end(),
                                             [&](const auto& c) { return c.command == command; })) >= count;
        },
        timeout);
}

} // namespace kelmora::test
