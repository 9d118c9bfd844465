#include "window_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <utility>

#include "address/address.hpp"
#include "config/record.hpp"
#include "menu/menu.hpp"
#include "offline/assets.hpp"
#include "platform/assets/serve.hpp"
#include "run.hpp"
#include "shell/opener.hpp"
#include "shell/page.hpp"
#include "support/process.hpp"

namespace kelmora::window_test {
namespace fs = std::filesystem;
namespace ps = platform::shell;
using kelmora::test::Inbox;

fs::path private_child(kelmora::test::WindowManager manager) {
    const fs::path root = kelmora::test::private_environment();
    kelmora::test::private_display(1920, 1200, manager);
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

HttpsServer serve_pages(std::uint16_t port, Routes routes) {
    auto server = HttpsServer::start({.routes = std::move(routes), .root = KELMORA_WINDOW_PAGES_DIR, .port = port});
    if (!server) {
        std::fprintf(stderr, "the live server did not start: %s\n", server.error().message.c_str());
        std::_Exit(4);
    }
    return std::move(*server);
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
    builder.on_menu_event(menu::on_menu_event).on_menu_opening(menu::on_menu_opening);
    return builder;
}

void run_window_scenario(const fs::path& root, ps::AppBuilder builder, kelmora::test::Driver driver,
                         ps::Context context) {
    kelmora::test::run_scenario(
        std::move(builder),
        [root, driver = std::move(driver)](const ps::AppHandle& app) {
            app.on_cleanup([root] {
                std::error_code ignored;
                fs::remove_all(root, ignored);
            });
            driver(app);
        },
        on_run_event, std::move(context));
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
std::vector<std::string> viewable_windows() {
    auto ids =
        kelmora::test::output_of({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(getpid())});
    std::vector<std::string> out;
    std::string line;
    for (char c : ids.value_or(""))
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!line.empty()) out.push_back(std::exchange(line, {}));
        } else {
            line += c;
        }
    if (!line.empty()) out.push_back(line);
    return out;
}
} // namespace

void press_keys(const std::string& keys) {
    const auto status = kelmora::test::run({"/usr/bin/xdotool", "key", "--clearmodifiers", keys});
    ASSERT_TRUE(status) << keys << ": " << status.error().message;
    EXPECT_EQ(*status, 0) << keys;
}

std::size_t windows_on_screen() {
    return viewable_windows().size();
}

bool click_in_window(int x, int y) {
    std::string id;
    // The window's content may still be on its way to the X server.
    const bool found = eventually([&] {
        auto ids = kelmora::test::output_of(
            {"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(getpid())});
        if (!ids) return false;
        while (!ids->empty() && std::isspace(static_cast<unsigned char>(ids->back())))
            ids->pop_back();
        if (ids->empty() || ids->find('\n') != std::string::npos) return false;
        id = *ids;
        return true;
    });
    if (!found) return false;
    return kelmora::test::run({"/usr/bin/xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y),
                               "click", "1"}) == 0;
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
