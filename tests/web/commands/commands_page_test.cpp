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
#include "dashboard.hpp"
#include "notify/start.hpp"
#include "platform/notifications/desktop.hpp"
#include "web_test.hpp"

namespace kelmora::test {
namespace {

namespace pn = platform::notifications;
using namespace platform::shell;
using nlohmann::json;

constexpr const char* identifier = "trade.kelmora.test";

// The program's dispatch on a centre of the scenario's own, and presses
// handed to the page the way the main window does, through a press callback
// that holds the app handle.
struct Commands {
    explicit Commands(Dashboard& dashboard)
        : centre(pn::make_desktop_centre(
              {identifier, "Kelmora Trading", dashboard.data_dir(), dashboard.bus().address(), "", identifier})),
          host{identifier, [c = centre] { return c; }, {}} {}

    PageCommandHandler handler() {
        return [this](const AppHandle& app, const CommandRequest& request, Responder responder) {
            return dispatch_page_command(request, std::move(responder), {host, app.runtime()});
        };
    }

    void connect_presses(const AppHandle& app) {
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
    }

    std::shared_ptr<pn::Centre> centre;
    notify::system::Host host;
    Inbox<notify::Pressed> presses;
    Inbox<bool> pressed_on_main_thread;
    Latch hand_over_gate;
};

void allowed_scenario() {
    Dashboard dashboard(identifier, Decided::allowed);
    Commands commands(dashboard);
    dashboard.service().set_keep_on_invoke(true);
    run_scenario(dashboard.builder(commands.handler()), [&](const AppHandle& app) {
        dashboard.clean_up_with(app);
        commands.connect_presses(app);
        const Window main = dashboard.open(app);

        // A notification with a tag and a link reaches the service with its
        // title and body, and the page hears "show".
        EXPECT_EQ(evaluate(main, "make('Order filled', {body: '3 @ 101.5', tag: 'order-7', data: {href: '/orders/7'}}, "
                                 "true)"),
                  "order-7");
        EXPECT_TRUE(dashboard.reported({{"event", "show"}, {"id", "order-7"}}));
        const auto first = dashboard.on_screen("Order filled");
        EXPECT_EQ(dashboard.service().shown()[std::to_string(first)]["body"], "3 @ 101.5");

        // A second one with the same tag takes the first one's place.
        evaluate(main, "make('Order filled again', {body: '4 @ 101.6', tag: 'order-7'}, true)");
        EXPECT_TRUE(eventually([&] {
            const auto shown = dashboard.service().shown();
            return shown.size() == 1 && shown.begin().value()["summary"] == "Order filled again";
        })) << dashboard.service().shown();
        const auto replaced = dashboard.on_screen("Order filled again");
        EXPECT_EQ(replaced, first);

        // Pressing it hands the press over on the centre's thread, which
        // hears that it was handled only once the hand-over is done; the
        // page's notification fires "click" (the press carries no link now).
        commands.hand_over_gate.hold();
        dashboard.service().invoke(replaced, "default");
        ASSERT_TRUE(commands.pressed_on_main_thread.wait_for_count(1));
        EXPECT_FALSE(commands.pressed_on_main_thread.items()[0]);
        EXPECT_FALSE(eventually([&] { return dashboard.closed_by_program(replaced); }, 300ms));
        commands.hand_over_gate.open();
        ASSERT_TRUE(commands.presses.wait_for_count(1));
        EXPECT_EQ(commands.presses.items()[0], (notify::Pressed{"order-7", std::nullopt}));
        EXPECT_TRUE(eventually([&] { return dashboard.closed_by_program(replaced); }, 20s));
        EXPECT_TRUE(dashboard.reported({{"event", "click"}, {"id", "order-7"}}));

        // One without onclick and with a same-site link: the page goes there.
        evaluate(main, "make('Fill', {tag: 'fill-1', data: {href: '/orders/7?from=press'}}, false)");
        EXPECT_TRUE(dashboard.reported({{"event", "show"}, {"id", "fill-1"}}));
        dashboard.service().invoke(dashboard.on_screen("Fill"), "default");
        ASSERT_TRUE(commands.presses.wait_for_count(2));
        EXPECT_EQ(commands.presses.items()[1], (notify::Pressed{"fill-1", "/orders/7?from=press"}));
        EXPECT_TRUE(dashboard.server().wait_for_paths(
            [](const auto& paths) { return std::ranges::find(paths, "/orders/7?from=press") != paths.end(); }));
    });
}

TEST(CommandsPage, AllowedNotificationsAreShownReplacedAndPressed) {
    KELMORA_IN_CHILD(allowed_scenario());
}

void refused_scenario() {
    Dashboard dashboard(identifier, Decided::refused);
    Commands commands(dashboard);
    run_scenario(dashboard.builder(commands.handler()), [&](const AppHandle& app) {
        dashboard.clean_up_with(app);
        commands.connect_presses(app);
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
        EXPECT_TRUE(dashboard.service().notify_calls().empty()) << dashboard.service().notify_calls();
    });
}

TEST(CommandsPage, RefusedNotificationsFireErrorAndShowNothing) {
    KELMORA_IN_CHILD(refused_scenario());
}

// The bridge asks for the program's word as its last step, while the page is
// still at document start, possibly before the shell's listening half has
// started: the call still arrives, and the page takes the program's word.
void word_at_load_scenario() {
    Dashboard dashboard(identifier, Decided::refused);
    Commands commands(dashboard);
    run_scenario(dashboard.builder(commands.handler()), [&](const AppHandle& app) {
        dashboard.clean_up_with(app);
        const Window main = dashboard.open(app);
        EXPECT_TRUE(eventually([&] { return evaluate(main, "Notification.permission") == "denied"; }))
            << evaluate(main, "Notification.permission");
    });
}

TEST(CommandsPage, TheBridgeHearsTheProgramsWordAtLoad) {
    KELMORA_IN_CHILD(word_at_load_scenario());
}

void undecided_scenario() {
    Dashboard dashboard(identifier, Decided::undecided);
    Commands commands(dashboard);
    run_scenario(dashboard.builder(commands.handler()), [&](const AppHandle& app) {
        dashboard.clean_up_with(app);
        commands.connect_presses(app);
        const Window main = dashboard.open(app);
        EXPECT_EQ(evaluate(main, "Notification.permission"), "default");
        evaluate(main, "ask()");
        const auto question = dashboard.on_screen(question_title);

        // While the user has not answered, the main thread goes on answering.
        evaluate(main, "call('meanwhile', 'notification_permission', {})");
        EXPECT_TRUE(dashboard.reported({{"label", "meanwhile"}, {"ok", "default"}}));
        EXPECT_EQ(evaluate(main, "document.title"), "dashboard");
        EXPECT_FALSE(dashboard.reported({{"requested", "granted"}}, 200ms));

        dashboard.service().invoke(question, "allow");
        EXPECT_TRUE(dashboard.reported({{"requested", "granted"}}));
        EXPECT_EQ(evaluate(main, "Notification.permission"), "granted");
        evaluate(main, "make('Hello', {body: 'first', tag: 'hello'}, true)");
        EXPECT_TRUE(dashboard.reported({{"event", "show"}, {"id", "hello"}}));
        dashboard.on_screen("Hello");
    });
}

TEST(CommandsPage, RequestWaitsForTheUserWithoutHoldingTheMainThread) {
    KELMORA_IN_CHILD(undecided_scenario());
}

void arguments_scenario() {
    Dashboard dashboard(identifier, Decided::allowed);
    Commands commands(dashboard);
    run_scenario(dashboard.builder(commands.handler()), [&](const AppHandle& app) {
        dashboard.clean_up_with(app);
        commands.connect_presses(app);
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

TEST(CommandsPage, ArgumentErrorsAndAnswersReachThePage) {
    KELMORA_IN_CHILD(arguments_scenario());
}

} // namespace
} // namespace kelmora::test
