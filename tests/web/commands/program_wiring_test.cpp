// The program's page-command handler as the shell is given it: the process's
// notification centre, found through the bundle this executable runs from,
// and the application's run time. Under a private bus with the fake
// notification service.

#include <gtest/gtest.h>

#include "commands.hpp"
#include "dashboard.hpp"
#include "platform/bundle.hpp"

namespace kelmora::test {
namespace {

using namespace platform::shell;
using nlohmann::json;

constexpr const char* identifier = KELMORA_WIRING_IDENTIFIER;

void handler_scenario() {
    Dashboard dashboard(identifier, Decided::undecided);
    run_scenario(dashboard.builder(on_page_command), [&](const AppHandle& app) {
        dashboard.clean_up_with(app);
        ASSERT_TRUE(platform::main_bundle());
        EXPECT_EQ(platform::main_bundle()->identifier, identifier);
        const Window main = dashboard.open(app);

        evaluate(main, "call('before', 'notification_permission', {})");
        EXPECT_TRUE(dashboard.reported({{"label", "before"}, {"ok", "default"}}));
        evaluate(main, "make('Too early', {tag: 'early'}, true)");
        EXPECT_TRUE(dashboard.reported({{"event", "error"}, {"id", "early"}}));

        // The question waits for the user on the run time's blocking pool.
        evaluate(main, "ask()");
        const auto question = dashboard.on_screen(question_title);
        evaluate(main, "call('meanwhile', 'notification_permission', {})");
        EXPECT_TRUE(dashboard.reported({{"label", "meanwhile"}, {"ok", "default"}}));
        dashboard.bus().invoke(question, "allow");
        EXPECT_TRUE(dashboard.reported({{"requested", "granted"}}));

        evaluate(main, "make('Order filled', {body: '3 @ 101.5', tag: 'order-7'}, true)");
        EXPECT_TRUE(dashboard.reported({{"event", "show"}, {"id", "order-7"}}));
        const auto number = dashboard.on_screen("Order filled");
        const json shown = dashboard.bus().shown()[std::to_string(number)];
        EXPECT_EQ(shown["body"], "3 @ 101.5");
        EXPECT_EQ(shown["app_name"], "Kelmora Trading");

        // The decision is kept in the program's data folder.
        EXPECT_TRUE(std::filesystem::exists(dashboard.data_dir() / "notification-permission"));
    });
}

TEST(ProgramWiring, HandlerReachesTheProcesssCentreAndAsksOnTheBlockingPool) {
    KELMORA_IN_CHILD(handler_scenario());
}

} // namespace
} // namespace kelmora::test
