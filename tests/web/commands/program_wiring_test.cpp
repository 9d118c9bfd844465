// The program's page-command handler as the shell is given it: the process's
// notification centre, found through the bundle this executable runs from,
// and the application's run time; and the notifications switch of the
// program's menu. Under a private bus with the fake notification service.

#include <filesystem>

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <future>
#include <sstream>

#include "address/address.hpp"
#include "commands.hpp"
#include "dashboard.hpp"
#include "menu/menu.hpp"
#include "menu/notifications_item.hpp"
#include "notify/start.hpp"
#include "platform/bundle.hpp"
#include "shell/main_window.hpp"
#include "shell/page.hpp"
#include "support/process.hpp"
#include "widgets.hpp"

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

// ---------------------------------------------------------------------------

// The switch's widget in the application menu (the menu bar's first) of the
// one application window; null when there is none. Main thread.
GtkWidget* switch_widget() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* bar = nullptr;
    for (GList* t = toplevels; t && !bar; t = t->next)
        if (GTK_IS_APPLICATION_WINDOW(t->data)) bar = find_widget(GTK_WIDGET(t->data), GTK_TYPE_MENU_BAR);
    g_list_free(toplevels);
    if (!bar) return nullptr;
    GList* titles = gtk_container_get_children(GTK_CONTAINER(bar));
    GtkWidget* menu = titles ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(titles->data)) : nullptr;
    g_list_free(titles);
    if (!menu) return nullptr;
    GList* entries = gtk_container_get_children(GTK_CONTAINER(menu));
    GtkWidget* found = nullptr;
    for (GList* e = entries; e && !found; e = e->next) {
        GtkWidget* label = find_widget(GTK_WIDGET(e->data), GTK_TYPE_LABEL);
        if (label && gtk_label_get_text(GTK_LABEL(label)) == menu::notifications_text) found = GTK_WIDGET(e->data);
    }
    g_list_free(entries);
    return found;
}

// 1 or 0 as the switch shows its mark; -1 when it is missing or no check item.
int switch_mark(const AppHandle& app) {
    return on_main<int>(app, [] {
        GtkWidget* item = switch_widget();
        return GTK_IS_CHECK_MENU_ITEM(item) ? gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) : -1;
    });
}

// Chosen as a click on it chooses it.
void flip_switch(const AppHandle& app) {
    ASSERT_TRUE(on_main<bool>(app, [] {
        GtkWidget* item = switch_widget();
        if (item) gtk_menu_item_activate(GTK_MENU_ITEM(item));
        return item != nullptr;
    }));
}

// The mark the switch shows once the application menu has been opened from
// the keyboard (F10) and closed again.
int mark_on_opening(const AppHandle& app, const Window& main) {
    main.set_focus();
    EXPECT_TRUE(eventually([&] { return main.is_focused() == true; }));
    EXPECT_EQ(run(std::vector<std::string>{"/usr/bin/xdotool", "key", "F10"}), 0);
    const bool open = eventually([&] {
        return on_main<bool>(app, [] {
            GtkWidget* item = switch_widget();
            return item && gtk_widget_get_mapped(item);
        });
    });
    const int mark = switch_mark(app);
    EXPECT_EQ(run(std::vector<std::string>{"/usr/bin/xdotool", "key", "Escape"}), 0);
    return open ? mark : -2;
}

std::string decision_file(const Dashboard& dashboard) {
    std::ifstream in(dashboard.data_dir() / "notification-permission");
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : "(none)";
}

void switch_scenario() {
    private_display(); // typed keys go to the focused window
    Dashboard dashboard(identifier, Decided::refused);
    AppBuilder builder = dashboard.builder(on_page_command);
    builder.on_menu_event(menu::on_menu_event).on_menu_opening(menu::on_menu_opening);
    run_scenario(std::move(builder), [&](const AppHandle& app) {
        dashboard.clean_up_with(app);
        ASSERT_TRUE(menu::install(app));
        const Window main = dashboard.open(app);

        // Refused: the switch is off, the page asks in vain.
        EXPECT_EQ(switch_mark(app), 0);
        EXPECT_EQ(mark_on_opening(app, main), 0);
        evaluate(main, "ask('refused')");
        EXPECT_TRUE(dashboard.reported({{"requested", "denied"}, {"label", "refused"}}));
        evaluate(main, "make('Refused', {tag: 'refused'}, true)");
        EXPECT_TRUE(dashboard.reported({{"event", "error"}, {"id", "refused"}}));

        // Turned on: the same page, not reloaded, is allowed at its next ask
        // and its next notification shows; no question is put.
        flip_switch(app);
        EXPECT_TRUE(eventually([&] { return switch_mark(app) == 1; }));
        EXPECT_EQ(decision_file(dashboard), "2\n");
        evaluate(main, "window.sameDocument = true");
        evaluate(main, "ask('allowed')");
        EXPECT_TRUE(dashboard.reported({{"requested", "granted"}, {"label", "allowed"}}));
        evaluate(main, "make('Allowed', {tag: 'allowed'}, true)");
        EXPECT_TRUE(dashboard.reported({{"event", "show"}, {"id", "allowed"}}));
        EXPECT_NE(dashboard.on_screen("Allowed"), 0u);

        // Turned off again: refused again.
        flip_switch(app);
        EXPECT_TRUE(eventually([&] { return switch_mark(app) == 0; }));
        EXPECT_EQ(decision_file(dashboard), "1\n");
        evaluate(main, "ask('refused again')");
        EXPECT_TRUE(dashboard.reported({{"requested", "denied"}, {"label", "refused again"}}));
        evaluate(main, "make('Refused again', {tag: 'refused-again'}, true)");
        EXPECT_TRUE(dashboard.reported({{"event", "error"}, {"id", "refused-again"}}));
        EXPECT_EQ(evaluate(main, "window.sameDocument"), true);

        // A decision the question took shows when the menu opens next.
        std::filesystem::remove(dashboard.data_dir() / "notification-permission");
        EXPECT_EQ(mark_on_opening(app, main), 0);
        evaluate(main, "ask('asked')");
        dashboard.service().invoke(dashboard.on_screen(question_title), "allow");
        EXPECT_TRUE(dashboard.reported({{"requested", "granted"}, {"label", "asked"}}));
        EXPECT_EQ(mark_on_opening(app, main), 1);

        // The switch answers a question still open, and takes it away.
        std::filesystem::remove(dashboard.data_dir() / "notification-permission");
        evaluate(main, "ask('open')");
        const auto question = dashboard.on_screen(question_title);
        ASSERT_NE(question, 0u);
        flip_switch(app); // undecided counts as off: turned on
        EXPECT_TRUE(dashboard.reported({{"requested", "granted"}, {"label", "open"}}));
        EXPECT_TRUE(eventually([&] { return dashboard.closed_by_program(question); }));
        EXPECT_EQ(decision_file(dashboard), "2\n");
    });
}

TEST(ProgramWiring, TheMenusNotificationsSwitchChangesTheDecisionForTheRunningPage) {
    KELMORA_IN_CHILD(switch_scenario());
}

} // namespace
} // namespace kelmora::test
