// The page commands through the real command channel: a dashboard in a real
// web view with the page bridge script, the program's dispatch, and the
// desktop notification centre talking to the fake notification service on a
// private bus. Each scenario is a whole application in a child process.

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "bridge/bridge.hpp"
#include "bridge/press.hpp"
#include "commands.hpp"
#include "notify/start.hpp"
#include "platform/notifications/desktop.hpp"
#include "private_bus.hpp"
#include "web_test.hpp"

namespace kelmora::test {
namespace {

namespace fs = std::filesystem;
namespace pn = platform::notifications;
using namespace platform::shell;
using nlohmann::json;
using testing_bus::PrivateBus;

constexpr const char* identifier = "trade.kelmora.test";
constexpr const char* question_title = "\u201cKelmora Trading\u201d Would Like to Send You Notifications";

// The user's decision as the desktop centre keeps it: "2" allowed, "1"
// refused; none: undecided.
enum class Decided { allowed, refused, undecided };

// A gate that lets a hand-over finish only when the test says so.
class Latch {
public:
    void hold() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 20s, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
};

// One application with the dashboard in its main window.
struct Dashboard {
    std::unique_ptr<PrivateBus> bus;
    fs::path environment;
    std::unique_ptr<HttpsServer> server;
    std::shared_ptr<pn::Centre> centre;
    notify::system::Host host;
    Inbox<json> reports;

    // Presses as the hand-over saw them, and where it ran.
    Inbox<notify::Pressed> presses;
    Inbox<bool> pressed_on_main_thread;
    Latch hand_over_gate;

    explicit Dashboard(Decided decided) {
        environment = private_environment();
        auto started = PrivateBus::start();
        if (!started) fatal("private bus: " + started.error().message);
        bus = std::move(*started);
        if (auto service = bus->start_service(); !service) fatal("fake service: " + service.error().message);
        const fs::path data_dir = environment / "data" / identifier;
        if (decided != Decided::undecided) {
            fs::create_directories(data_dir);
            std::ofstream(data_dir / pn::decision_file_name) << (decided == Decided::allowed ? "2" : "1");
        }
        centre = pn::make_desktop_centre({identifier, "Kelmora Trading", data_dir, bus->address()});
        host = notify::system::Host{identifier, [c = centre] { return c; }, {}};
        server = std::make_unique<HttpsServer>(fs::path(KELMORA_COMMANDS_PAGES));
    }

    [[noreturn]] static void fatal(const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::_Exit(7);
    }

    std::string origin() const { return "https://localhost:" + std::to_string(server->port()); }

    AppBuilder builder() {
        AppBuilder b;
        b.on_page_command([this](const AppHandle& app, const CommandRequest& request, Responder responder) {
            if (request.command == "report") {
                reports.push(std::get<json>(request.payload));
                responder.resolve(nullptr);
                return true;
            }
            return dispatch_page_command(request, std::move(responder), {host, app.runtime()});
        });
        return b;
    }

    // Builds the main window on the dashboard with the bridge, and connects
    // presses to it the way the program does: through a press callback that
    // holds the app handle, on the centre's thread.
    Window open(const AppHandle& app) {
        static auto* cell = new notify::system::PressCell();
        notify::system::start(notify::press_callback(app,
                                                     [this](const AppHandle& held, notify::Pressed press) {
                                                         pressed_on_main_thread.push(held.on_main_thread());
                                                         if (auto main = held.window("main"))
                                                             main->eval(bridge::press_script(press));
                                                         hand_over_gate.pass();
                                                         presses.push(std::move(press));
                                                     }),
                              host, *cell);
        // The bus and the folders go with the application.
        app.on_cleanup([this] {
            bus.reset();
            std::error_code ec;
            fs::remove_all(environment, ec);
        });
        auto window = WindowBuilder(app, "main", WindowUrl::external(server->url("/dashboard.html")))
                          .initialization_script(bridge::script_for(origin() + "/", origin(), "default"))
                          .build();
        if (!window) fatal("main window: " + window.error().message);
        EXPECT_TRUE(reports.wait([](const auto& seen) {
            return std::ranges::any_of(seen, [](const json& r) { return r.value("event", "") == "ready"; });
        }));
        return *window;
    }

    bool reported(const json& report, std::chrono::milliseconds limit = 20s) {
        return reports.wait([&](const auto& seen) { return std::ranges::find(seen, report) != seen.end(); }, limit);
    }

    // The service's number for the notification on screen with `summary`.
    std::uint32_t on_screen(const std::string& summary) {
        std::uint32_t number = 0;
        EXPECT_TRUE(eventually([&] {
            const json shown = bus->shown();
            for (const auto& [key, value] : shown.items())
                if (value["summary"] == summary) number = std::stoul(key);
            return number != 0;
        }, 20s)) << summary;
        return number;
    }

    bool closed_by_program(std::uint32_t number) {
        const json calls = bus->calls();
        for (const auto& call : calls)
            if (call["method"] == "CloseNotification" && call["id"] == number) return true;
        return false;
    }
};

// The script's completion value, as JSON.
json evaluate(const Window& window, std::string script) {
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
    return json::parse(*text, nullptr, false);
}

void allowed_scenario() {
    Dashboard dashboard(Decided::allowed);
    dashboard.bus->set_keep_on_invoke(true);
    run_scenario(dashboard.builder(), [&dashboard](const AppHandle& app) {
        const Window main = dashboard.open(app);

        // A notification with a tag and a link reaches the service with its
        // title and body, and the page hears "show".
        EXPECT_EQ(evaluate(main, "make('Order filled', {body: '3 @ 101.5', tag: 'order-7', data: {href: '/orders/7'}}, "
                                 "true)"),
                  "order-7");
        EXPECT_TRUE(dashboard.reported({{"event", "show"}, {"id", "order-7"}}));
        const auto first = dashboard.on_screen("Order filled");
        EXPECT_EQ(dashboard.bus->shown()[std::to_string(first)]["body"], "3 @ 101.5");

        // A second one with the same tag takes the first one's place.
        evaluate(main, "make('Order filled again', {body: '4 @ 101.6', tag: 'order-7'}, true)");
        EXPECT_TRUE(eventually([&] {
            const auto shown = dashboard.bus->shown();
            return shown.size() == 1 && shown.begin().value()["summary"] == "Order filled again";
        })) << dashboard.bus->shown();
        const auto replaced = dashboard.on_screen("Order filled again");
        EXPECT_EQ(replaced, first);

        // Pressing it hands the press over on the centre's thread, which
        // hears that it was handled only once the hand-over is done; the
        // page's notification fires "click" (the press carries no link now).
        dashboard.hand_over_gate.hold();
        dashboard.bus->invoke(replaced, "default");
        ASSERT_TRUE(dashboard.pressed_on_main_thread.wait_for_count(1));
        EXPECT_FALSE(dashboard.pressed_on_main_thread.items()[0]);
        EXPECT_FALSE(eventually([&] { return dashboard.closed_by_program(replaced); }, 300ms));
        dashboard.hand_over_gate.open();
        ASSERT_TRUE(dashboard.presses.wait_for_count(1));
        EXPECT_EQ(dashboard.presses.items()[0], (notify::Pressed{"order-7", std::nullopt}));
        EXPECT_TRUE(eventually([&] { return dashboard.closed_by_program(replaced); }, 20s));
        EXPECT_TRUE(dashboard.reported({{"event", "click"}, {"id", "order-7"}}));

        // One without onclick and with a same-site link: the page goes there.
        evaluate(main, "make('Fill', {tag: 'fill-1', data: {href: '/orders/7?from=press'}}, false)");
        EXPECT_TRUE(dashboard.reported({{"event", "show"}, {"id", "fill-1"}}));
        dashboard.bus->invoke(dashboard.on_screen("Fill"), "default");
        ASSERT_TRUE(dashboard.presses.wait_for_count(2));
        EXPECT_EQ(dashboard.presses.items()[1], (notify::Pressed{"fill-1", "/orders/7?from=press"}));
        EXPECT_TRUE(dashboard.server->requests().wait(
            [](const auto& paths) { return std::ranges::find(paths, "/orders/7?from=press") != paths.end(); }));
    });
}

TEST(CommandsPage, AllowedNotificationsAreShownReplacedAndPressed) { KELMORA_IN_CHILD(allowed_scenario()); }

void refused_scenario() {
    Dashboard dashboard(Decided::refused);
    run_scenario(dashboard.builder(), [&dashboard](const AppHandle& app) {
        const Window main = dashboard.open(app);
        evaluate(main, "make('Order filled', {body: '3 @ 101.5', tag: 'order-7'}, true)");
        EXPECT_TRUE(dashboard.reported({{"event", "error"}, {"id", "order-7"}}));
        // The refusal itself reaches the page only through a direct call.
        evaluate(main, "call('direct', 'notify', {id: 'a', title: 'A', body: ''})");
        EXPECT_TRUE(dashboard.reported(
            {{"label", "direct"}, {"err", "Notifications are switched off for Kelmora Trading on this computer."}}));
        // Asking again does not ask the user: the decision stands.
        evaluate(main, "ask()");
        EXPECT_TRUE(dashboard.reported({{"requested", "denied"}}));
        EXPECT_EQ(evaluate(main, "Notification.permission"), "denied");
        EXPECT_TRUE(dashboard.bus->notify_calls().empty()) << dashboard.bus->notify_calls();
    });
}

TEST(CommandsPage, RefusedNotificationsFireErrorAndShowNothing) { KELMORA_IN_CHILD(refused_scenario()); }

void undecided_scenario() {
    Dashboard dashboard(Decided::undecided);
    run_scenario(dashboard.builder(), [&dashboard](const AppHandle& app) {
        const Window main = dashboard.open(app);
        EXPECT_EQ(evaluate(main, "Notification.permission"), "default");
        evaluate(main, "ask()");
        const auto question = dashboard.on_screen(question_title);

        // While the user has not answered, the main thread goes on answering.
        evaluate(main, "call('meanwhile', 'notification_permission', {})");
        EXPECT_TRUE(dashboard.reported({{"label", "meanwhile"}, {"ok", "default"}}));
        EXPECT_EQ(evaluate(main, "document.title"), "dashboard");
        EXPECT_FALSE(dashboard.reported({{"requested", "granted"}}, 200ms));

        dashboard.bus->invoke(question, "allow");
        EXPECT_TRUE(dashboard.reported({{"requested", "granted"}}));
        EXPECT_EQ(evaluate(main, "Notification.permission"), "granted");
        evaluate(main, "make('Hello', {body: 'first', tag: 'hello'}, true)");
        EXPECT_TRUE(dashboard.reported({{"event", "show"}, {"id", "hello"}}));
        dashboard.on_screen("Hello");
    });
}

TEST(CommandsPage, RequestWaitsForTheUserWithoutHoldingTheMainThread) { KELMORA_IN_CHILD(undecided_scenario()); }

void arguments_scenario() {
    Dashboard dashboard(Decided::allowed);
    run_scenario(dashboard.builder(), [&dashboard](const AppHandle& app) {
        const Window main = dashboard.open(app);
        struct Case {
            const char* call;
            json settled;
        };
        const std::vector<Case> cases = {
            {"call('c1', 'notify', {id: 5})",
             {{"err", "invalid args `id` for command `notify`: invalid type: integer `5`, expected a string"}}},
            {"call('c2', 'notify', {id: 'a', title: 'A', body: '', href: 5})",
             {{"err", "invalid args `href` for command `notify`: invalid type: integer `5`, expected a string"}}},
            {"call('c3', 'notify', new Uint8Array([1, 2]))",
             {{"err", "invalid args `id` for command `notify`: command notify expected a value for key id but the "
                      "IPC call used a bytes payload"}}},
            {"call('c4', 'notify', {id: ' ', title: 'A', body: ''})",
             {{"err", "A notification needs a name and a title."}}},
            {"call('c5', 'notify', {id: 'a', title: 'A', body: '', href: null})", {{"ok", nullptr}}},
            {"call('c6', 'notification_permission', new Uint8Array([1]))", {{"ok", "granted"}}},
            {"call('c7', 'Notify', {})", {{"err", "command Notify not found"}}},
        };
        for (std::size_t i = 0; i < cases.size(); ++i) {
            evaluate(main, cases[i].call);
            json expected = cases[i].settled;
            expected["label"] = "c" + std::to_string(i + 1);
            EXPECT_TRUE(dashboard.reported(expected)) << cases[i].call << "\n" << json(dashboard.reports.items());
        }
    });
}

TEST(CommandsPage, ArgumentErrorsAndAnswersReachThePage) { KELMORA_IN_CHILD(arguments_scenario()); }

} // namespace
} // namespace kelmora::test
