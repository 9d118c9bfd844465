// The Go menu in a real web view: Back, Forward and Reload act on the
// focused window, else on the main window even while it is hidden; Home
// brings the main window forward at the live address, also straight from
// the offline page; the accelerators, and the keys browsers on Linux use for
// the same, work from the keyboard.

#include "menu/menu.hpp"
#include "shell/main_window.hpp"
#include "shell/page.hpp"
#include "window_scenario.hpp"

namespace kelmora::window_test {
namespace {

namespace ps = platform::shell;
using nlohmann::json;

// Marks the page, then waits for a page without the mark.
bool reloads(const ps::Window& window, const std::function<void()>& act) {
    if (!js(window, "window.mark = 'old page'")) return false;
    act();
    return js_until(window, "[window.mark === undefined, document.readyState]", json::array({true, "complete"}));
}

// Focuses `window` and waits until the menu would act on it: the X server
// settles focus in its own time, and the window focused before may still
// report focus for a moment.
void focus(const ps::AppHandle& app, const ps::Window& window) {
    window.set_focus();
    EXPECT_TRUE(eventually([&] { return shell::current(app) == window && window.is_focused() == true; }))
        << window.label();
}

void acts_on_the_current_window() {
    WindowScenario scenario({.go_menu = true});
    auto& server = scenario.server();
    scenario.run_on_dashboard([&server](const ps::AppHandle& app, const ps::Window& main) {
        ASSERT_TRUE(js(main, "document.getElementById('same').click()"));
        ASSERT_TRUE(shows(main, server.url("/second.html")));

        ASSERT_TRUE(open_by_click(main, "/third.html"));
        const auto extra = window_named(app, "extra-1");
        ASSERT_TRUE(extra);
        ASSERT_TRUE(shows(*extra, server.url("/third.html")));
        ASSERT_TRUE(js(*extra, "location.href = '/fourth.html'"));
        ASSERT_TRUE(shows(*extra, server.url("/fourth.html")));

        // The focused link window takes Back, Forward and Reload.
        focus(app, *extra);
        menu::on_menu_event(app, "go-back");
        EXPECT_TRUE(shows(*extra, server.url("/third.html")));
        menu::on_menu_event(app, "go-forward");
        EXPECT_TRUE(shows(*extra, server.url("/fourth.html")));
        EXPECT_TRUE(reloads(*extra, [&] { menu::on_menu_event(app, "go-reload"); }));
        EXPECT_EQ(js_json(main, "location.href"), server.url("/second.html"));

        // The focused main window takes them.
        focus(app, main);
        menu::on_menu_event(app, "go-back");
        EXPECT_TRUE(shows(main, server.url("/")));
        EXPECT_EQ(js_json(*extra, "location.href"), server.url("/fourth.html"));

        // Other ids do nothing.
        ASSERT_TRUE(js(main, "window.mark = 'kept'"));
        for (const char* id : {"", "7", "go", "Go-Back", "go-home "})
            menu::on_menu_event(app, id);
        ASSERT_TRUE(js(main, "document.getElementById('same').click()"));
        ASSERT_TRUE(shows(main, server.url("/second.html")));
        EXPECT_EQ(app.windows().size(), 2u);

        // No window focused: the main window takes them, hidden as it is.
        extra->close();
        main.close();
        ASSERT_TRUE(eventually([&] { return !app.window("extra-1") && !shell::main_is_showing(app); }));
        ASSERT_TRUE(eventually([&] { return shell::current(app) == main && main.is_focused() == false; }));
        EXPECT_TRUE(reloads(main, [&] { menu::on_menu_event(app, "go-reload"); }));
        EXPECT_FALSE(shell::main_is_showing(app));

        // Home: shown, focused and at the live address.
        menu::on_menu_event(app, "go-home");
        EXPECT_TRUE(shows(main, server.url("/")));
        EXPECT_TRUE(eventually([&] { return shell::main_is_showing(app) && main.is_focused() == true; }));
        EXPECT_TRUE(eventually([&] { return app.state<shell::Page>().ready.load(); }));
    });
}

TEST(GoMenu, BackForwardReloadActOnTheFocusedWindowElseTheMainOneAndHomeBringsMainBack) {
    KELMORA_IN_CHILD(acts_on_the_current_window());
}

// ---------------------------------------------------------------------------

void home_from_the_offline_page() {
    WindowScenario scenario({.serve_later = true});
    const std::string& origin = scenario.origin();
    scenario.run_with_main([&scenario, &origin](const ps::AppHandle& app, const ps::Window& main) {
        ASSERT_TRUE(js_until(main, "document.getElementById('retry').hidden", false));
        auto& server = scenario.serve();
        menu::on_menu_event(app, "go-home");
        ASSERT_TRUE(shows(main, origin + "/"));
        // Straight there: the offline page asked nothing first.
        EXPECT_EQ(server.paths(), (std::vector<std::string>{"/", "/dashboard.js"}));
    });
}

TEST(GoMenu, HomeGoesStraightFromTheOfflinePageToTheLiveAddress) {
    KELMORA_IN_CHILD(home_from_the_offline_page());
}

// ---------------------------------------------------------------------------

// One set of keys for the Go items, in xdotool's names.
struct GoKeys {
    const char* reload;
    const char* home;
    const char* back;
    const char* forward;
};
constexpr GoKeys go_menu_keys{"ctrl+r", "ctrl+shift+h", "ctrl+bracketleft", "ctrl+bracketright"};
constexpr GoKeys browsers_keys{"F5", "alt+Home", "alt+Left", "alt+Right"};

// Reload, then Home, Back and Forward through the dashboard's two pages.
void walk_main_with(const GoKeys& keys, const ps::Window& main, const kelmora::test::HttpsServer& server) {
    EXPECT_TRUE(reloads(main, [&] { EXPECT_TRUE(type_keys(keys.reload)); }));
    ASSERT_TRUE(js(main, "document.getElementById('same').click()"));
    ASSERT_TRUE(shows(main, server.url("/second.html")));
    EXPECT_TRUE(type_keys(keys.home));
    EXPECT_TRUE(shows(main, server.url("/")));
    EXPECT_TRUE(type_keys(keys.back));
    EXPECT_TRUE(shows(main, server.url("/second.html")));
    EXPECT_TRUE(type_keys(keys.forward));
    EXPECT_TRUE(shows(main, server.url("/")));
}

void accelerators() {
    WindowScenario scenario({.go_menu = true});
    auto& server = scenario.server();
    scenario.run_on_dashboard([&server](const ps::AppHandle& app, const ps::Window& main) {
        focus(app, main);
        walk_main_with(go_menu_keys, main, server);
    });
}

TEST(GoMenu, AcceleratorsWorkFromTheKeyboard) {
    KELMORA_IN_CHILD(accelerators());
}

// ---------------------------------------------------------------------------

void browser_keys() {
    WindowScenario scenario({.go_menu = true});
    auto& server = scenario.server();
    scenario.run_on_dashboard([&server](const ps::AppHandle& app, const ps::Window& main) {
        focus(app, main);
        walk_main_with(browsers_keys, main, server);

        // In a focused link window they act on it; Home brings the hidden
        // main window back.
        ASSERT_TRUE(open_by_click(main, "/third.html"));
        const auto extra = window_named(app, "extra-1");
        ASSERT_TRUE(extra);
        ASSERT_TRUE(shows(*extra, server.url("/third.html")));
        ASSERT_TRUE(js(*extra, "location.href = '/fourth.html'"));
        ASSERT_TRUE(shows(*extra, server.url("/fourth.html")));
        main.close();
        ASSERT_TRUE(eventually([&] { return !shell::main_is_showing(app); }));
        focus(app, *extra);
        EXPECT_TRUE(type_keys("alt+Left"));
        EXPECT_TRUE(shows(*extra, server.url("/third.html")));
        EXPECT_TRUE(reloads(*extra, [] { EXPECT_TRUE(type_keys("F5")); }));
        EXPECT_TRUE(type_keys("alt+Right"));
        EXPECT_TRUE(shows(*extra, server.url("/fourth.html")));
        ASSERT_TRUE(js(main, "document.getElementById('same').click()"));
        ASSERT_TRUE(shows(main, server.url("/second.html")));
        EXPECT_TRUE(type_keys("alt+Home"));
        EXPECT_TRUE(shows(main, server.url("/")));
        EXPECT_TRUE(eventually([&] { return shell::main_is_showing(app) && main.is_focused() == true; }));
        EXPECT_EQ(js_json(*extra, "location.href"), server.url("/fourth.html"));
    });
}

TEST(GoMenu, TheBrowsersKeysDoWhatTheGoItemsDo) {
    KELMORA_IN_CHILD(browser_keys());
}

} // namespace
} // namespace kelmora::window_test
