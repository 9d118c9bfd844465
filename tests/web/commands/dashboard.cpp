/*
 * Sets up and queries what a page-command scenario shares. The constructor builds the private
 * folders, the bus, the fake service, an optional decision file and the HTTPS server, in that
 * order. `builder` takes the page's "report" commands into `reports`, and `open`, `reported` and
 * `on_screen` poll those reports and the service until something arrives or the time runs out.
 * `Latch` lets the test hold a thread inside a callback.
 */
#include "dashboard.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>

#include "bridge/bridge.hpp"
#include "platform/notifications/desktop.hpp"

namespace kelmora::test {
namespace fs = std::filesystem;
using namespace platform::shell;
using nlohmann::json;

namespace {
// Ends the child process with code 7 at once; `_Exit` runs no destructors or atexit handlers.
[[noreturn]] void stop(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::_Exit(7);
}
} // namespace

Dashboard::Dashboard(std::string identifier, Decided decided) : identifier_(std::move(identifier)) {
    environment_ = private_environment();
    // The bus comes first because the service is built on it.
    bus_.emplace(PrivateBus::Scope::this_process);
    service_.emplace(*bus_);
    if (auto started = service_->start(); !started) stop("fake service: " + started.error().message);
    // Undecided writes no file. Allowed writes "2" and refused writes "1", after the folder has
    // been created.
    if (decided != Decided::undecided) {
        fs::create_directories(data_dir());
        std::ofstream(data_dir() / platform::notifications::decision_file_name)
            << (decided == Decided::allowed ? "2" : "1");
    }
    server_ = std::make_unique<HttpsServer>(serve_files(KELMORA_COMMANDS_PAGES));
}

fs::path Dashboard::data_dir() const {
    return environment_ / "data" / identifier_;
}

std::string Dashboard::origin() const {
    return "https://localhost:" + std::to_string(server_->port());
}

AppBuilder Dashboard::builder(PageCommandHandler commands) {
    AppBuilder b;
    b.on_page_command([this, commands = std::move(commands)](const AppHandle& app, const CommandRequest& request,
                                                             Responder responder) {
        // Caught before `commands` sees it. The payload must hold the JSON alternative, or
        // `std::get` throws.
        if (request.command == "report") {
            reports.push(std::get<json>(request.payload));
            responder.resolve(nullptr);
            return true;
        }
        return commands(app, request, std::move(responder));
    });
    return b;
}

void Dashboard::clean_up_with(const AppHandle& app) {
    // The service goes before the bus it uses, and the folders go after both. A failure to remove
    // them is dropped into `ec`.
    app.on_cleanup([this] {
        service_.reset();
        bus_.reset();
        std::error_code ec;
        fs::remove_all(environment_, ec);
    });
}

Window Dashboard::open(const AppHandle& app) {
    auto window = WindowBuilder(app, "main", WindowUrl::external(server_->url("/dashboard.html")))
                      .initialization_script(bridge::script_for(origin() + "/", origin(), "default"))
                      .build();
    if (!window) stop("main window: " + window.error().message);
    EXPECT_TRUE(reported({{"event", "ready"}}));
    return *window;
}

bool Dashboard::reported(const json& report, std::chrono::milliseconds limit) {
    return reports.wait([&](const auto& seen) { return std::ranges::find(seen, report) != seen.end(); }, limit);
}

// Polls the service for up to 20 s. Keys are the numbers as text; when several summaries match,
// the last one seen wins.
std::uint32_t Dashboard::on_screen(const std::string& summary) {
    std::uint32_t number = 0;
    EXPECT_TRUE(eventually(
        [&] {
            const json shown = service_->shown();
            for (const auto& [key, value] : shown.items())
                if (value["summary"] == summary) number = std::stoul(key);
            return number != 0;
        },
        20s))
        << summary;
    return number;
}

bool Dashboard::closed_by_program(std::uint32_t number) {
    const json calls = service_->calls();
    return std::ranges::any_of(
        calls, [&](const json& call) { return call["method"] == "CloseNotification" && call["id"] == number; });
}

json evaluate(const Window& window, std::string script) {
    // Held by a shared pointer so a callback that arrives after the 20 s wait still has a live
    // promise.
    auto answer = std::make_shared<std::promise<platform::Result<std::string>>>();
    auto result = answer->get_future();
    window.eval(std::move(script), [answer](platform::Result<std::string> r) { answer->set_value(std::move(r)); });
    if (result.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "no answer from the page";
        return nullptr;
    }
    auto text = result.get();
    if (!text) {
        ADD_FAILURE() << text.error().message;
        return nullptr;
    }
    // Text that does not parse gives a discarded value, not an exception.
    return json::parse(*text, nullptr, false);
}

void Latch::hold() {
    std::lock_guard lock(mutex_);
    open_ = false;
}

void Latch::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    // Notifies outside the lock, so woken waiters need not block on it.
    changed_.notify_all();
}

void Latch::pass() {
    std::unique_lock lock(mutex_);
    // Returns after 20 s even if never opened; the wait's result is not checked.
    changed_.wait_for(lock, 20s, [&] { return open_; });
}

} // namespace kelmora::test
