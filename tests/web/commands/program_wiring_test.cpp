// The program's page-command handler as the shell is given it: the process's
// notification centre, found through the bundle this executable runs from,
// and the application's run time. Under a private bus with the fake
// notification service.

#include <filesystem>

#include <glib.h>
#include <gtest/gtest.h>

#include "address/address.hpp"
#include "commands.hpp"
#include "dashboard.hpp"
#include "notify/start.hpp"
#include "platform/bundle.hpp"
#include "shell/main_window.hpp"
#include "shell/page.hpp"

namespace kelmora::test {
namespace {

using namespace platform::shell;
using nlohmann::json;

constexpr const char* identifier = KELMORA_WIRING_IDENTIFIER;

// A call names the bundle's icon by a URI that leads to the file (the
// bundle's folder name holds a space), and the desktop entry by the identifier.
void expect_sender(const json& call) {
    const std::string uri = call.value("app_icon", "");
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    ASSERT_NE(path, nullptr) << uri;
    const std::filesystem::path file(path);
    g_free(path);
    EXPECT_EQ(file, platform::main_bundle()->path / "Contents/Resources/icon.png");
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    EXPECT_EQ(call["hints"]["desktop-entry"], identifier);
}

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
        expect_sender(dashboard.service().shown()[std::to_string(question)]);
        evaluate(main, "call('meanwhile', 'notification_permission', {})");
        EXPECT_TRUE(dashboard.reported({{"label", "meanwhile"}, {"ok", "default"}}));
        dashboard.service().invoke(question, "allow");
        EXPECT_TRUE(dashboard.reported({{"requested", "granted"}}));

        evaluate(main, "make('Order filled', {body: '3 @ 101.5', tag: 'order-7'}, true)");
        EXPECT_TRUE(dashboard.reported({{"event", "show"}, {"id", "order-7"}}));
        const auto number = dashboard.on_screen("Order filled");
        const json shown = dashboard.service().shown()[std::to_string(number)];
        EXPECT_EQ(shown["body"], "3 @ 101.5");
        EXPECT_EQ(shown["app_name"], "Kelmora Trading");
        expect_sender(shown);

        // The decision is kept in the program's data folder.
        EXPECT_TRUE(std::filesystem::exists(dashboard.data_dir() / "notification-permission"));
    });
}

TEST(ProgramWiring, HandlerReachesTheProcesssCentreAndAsksOnTheBlockingPool) {
    KELMORA_IN_CHILD(handler_scenario());
}

// The program's state and handler, with the dashboard as the live address.
AppBuilder program_builder(Dashboard& dashboard) {
    AppBuilder builder = dashboard.builder(on_page_command);
    auto live = address::Address::parse(dashboard.origin() + "/");
    if (!live) {
        ADD_FAILURE() << live.error().message;
        std::_Exit(8);
    }
    builder.manage(std::move(*live));
    builder.manage_new<shell::Page>();
    return builder;
}

void press_scenario() {
    Dashboard dashboard(identifier, Decided::allowed);
    dashboard.service().set_keep_on_invoke(true);
    run_scenario(program_builder(dashboard), [&](const AppHandle& app) {
        dashboard.clean_up_with(app);
        notify::start(app);
        auto built = shell::create_main(app);
        ASSERT_TRUE(built) << built.error().message;
        const Window main = *built;
        // The offline page is not served here: once its load is over, go to
        // the dashboard directly.
        EXPECT_TRUE(eventually(
            [&] {
                return evaluate(main, "[location.protocol, document.readyState]") ==
                       json::array({"kelmora:", "complete"});
            },
            20s))
            << evaluate(main, "[location.href, document.readyState]");
        main.navigate(dashboard.origin() + "/dashboard.html");
        ASSERT_TRUE(dashboard.reported({{"event", "ready"}}))
            << evaluate(main, "[location.href, document.readyState, window.readySettled]");
        ASSERT_TRUE(eventually([&] { return app.state<shell::Page>().ready.load(); }));

        // The dashboard is showing in a hidden window: a press brings the
        // window forward and the page's notification fires "click".
        evaluate(main, "make('Order filled', {body: '3 @ 101.5', tag: 'order-7'}, true)");
        EXPECT_TRUE(dashboard.reported({{"event", "show"}, {"id", "order-7"}}));
        main.hide();
        ASSERT_TRUE(eventually([&] { return !main.is_visible().value_or(true); }));
        dashboard.service().invoke(dashboard.on_screen("Order filled"), "default");
        EXPECT_TRUE(dashboard.reported({{"event", "click"}, {"id", "order-7"}}));
        EXPECT_TRUE(eventually([&] { return main.is_visible().value_or(false); }));

        // Pressed while no dashboard shows: the press waits, and the next
        // dashboard, which no longer holds that notification, goes to its link.
        evaluate(main, "make('Fill', {tag: 'fill-1', data: {href: '/dashboard.html?via=press'}}, false)");
        EXPECT_TRUE(dashboard.reported({{"event", "show"}, {"id", "fill-1"}}));
        main.navigate("kelmora://localhost/index.html");
        ASSERT_TRUE(eventually([&] { return !app.state<shell::Page>().ready.load(); }));
        const auto fill = dashboard.on_screen("Fill");
        dashboard.service().invoke(fill, "default");
        // Taken away once the hand-over has returned, with the press kept.
        EXPECT_TRUE(eventually([&] { return dashboard.closed_by_program(fill); }, 20s));
        const auto& server = dashboard.server();
        EXPECT_FALSE(server.wait_for_paths(
            [](const auto& paths) { return std::ranges::find(paths, "/dashboard.html?via=press") != paths.end(); },
            300ms));
        main.navigate(dashboard.origin() + "/dashboard.html");
        EXPECT_TRUE(server.wait_for_paths(
            [](const auto& paths) { return std::ranges::find(paths, "/dashboard.html?via=press") != paths.end(); }));
    });
}

TEST(ProgramWiring, PressBringsTheMainWindowForwardAndReachesThePage) {
    KELMORA_IN_CHILD(press_scenario());
}

} // namespace
} // namespace kelmora::test
