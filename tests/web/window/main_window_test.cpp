// The main window in a real web view: the offline page leaves for the
// dashboard, closing hides, the hidden page keeps its timers' rate, the
// open-hidden marker, building the window again when it is gone, and the
// return to the offline page when the dashboard fails to load.

#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "menu/menu.hpp"
#include "shell/main_window.hpp"
#include "shell/page.hpp"
#include "window_scenario.hpp"

namespace kelmora::window_test {
namespace {

namespace fs = std::filesystem;
namespace ps = platform::shell;

// Far above what a throttled page gets (one tick a second) and far below
// the 100 a second the page asks for, so a busy machine still passes.
constexpr double full_rate = 25.0;

bool ready(const ps::AppHandle& app) {
    return app.state<shell::Page>().ready.load();
}

// ---------------------------------------------------------------------------

void offline_page_leaves_for_the_dashboard() {
    WindowScenario scenario({.go_menu = true});
    auto& server = scenario.server();
    scenario.run_on_dashboard([&server](const ps::AppHandle& app, const ps::Window& main) {
        EXPECT_EQ(main.label(), "main");
        EXPECT_TRUE(eventually([&] { return ready(app); }));
        // The offline page asked the live address once, then replaced
        // itself by it: its own history entry is gone.
        EXPECT_EQ(server.paths(), (std::vector<std::string>{"/", "/", "/dashboard.js"}));
        EXPECT_EQ(js_json(main, "history.length"), 1);
        EXPECT_EQ(js_json(main, "typeof window.__kelmoraDesktop"), "object");
        EXPECT_EQ(js_json(main, "[innerWidth, innerHeight]"), nlohmann::json::array({1320, 880}));
        EXPECT_TRUE(shell::main_is_showing(app));
        EXPECT_EQ(app.windows().size(), 1u);

        // Back on the first dashboard page goes nowhere.
        ASSERT_TRUE(js(main, "window.mark = 'kept'"));
        menu::on_menu_event(app, "go-back");
        std::this_thread::sleep_for(1s); // a move back would have begun by now
        EXPECT_EQ(js_json(main, "[location.href, window.mark]"), nlohmann::json::array({server.url("/"), "kept"}));
        EXPECT_TRUE(ready(app));
    });
}

TEST(MainWindow, OfflinePageLeavesForTheDashboardAndBackDoesNotReturnToIt) {
    KELMORA_IN_CHILD(offline_page_leaves_for_the_dashboard());
}

// ---------------------------------------------------------------------------

void closing_hides() {
    WindowScenario scenario;
    auto& server = scenario.server();
    scenario.run_on_dashboard([&server](const ps::AppHandle& app, const ps::Window& main) {
        ASSERT_TRUE(eventually([&] { return ready(app); }));
        ASSERT_TRUE(js(main, "window.mark = 'kept'"));

        main.close(); // as the close button does
        ASSERT_TRUE(eventually([&] { return !shell::main_is_showing(app); }));
        ASSERT_TRUE(app.window("main"));
        EXPECT_EQ(*app.window("main"), main);
        EXPECT_TRUE(ready(app));
        // The page learns in its own time that it is hidden; measure after.
        EXPECT_TRUE(
            js_until(main, "[window.mark, document.visibilityState]", nlohmann::json::array({"kept", "hidden"})));
        EXPECT_EQ(server.count("/"), 2u); // nothing reloaded

        const double rate = timer_rate(main);
        std::printf("[ measured ] timer rate in the closed (hidden) main window: %.1f ticks/s\n", rate);
        EXPECT_GT(rate, full_rate);

        // Nothing has focus now: the menu acts on the main window.
        EXPECT_EQ(shell::current(app), main);

        shell::show_main(app);
        EXPECT_TRUE(eventually([&] { return shell::main_is_showing(app); }));
        EXPECT_TRUE(eventually([&] { return main.is_focused() == true; }));
        EXPECT_TRUE(
            js_until(main, "[window.mark, document.visibilityState]", nlohmann::json::array({"kept", "visible"})));
        EXPECT_EQ(shell::current(app), main);
    });
}

TEST(MainWindow, ClosingHidesItThePageKeepsRunningAtFullRateAndShowMainBringsItBack) {
    KELMORA_IN_CHILD(closing_hides());
}

// ---------------------------------------------------------------------------

void open_hidden_marker() {
    WindowScenario scenario;
    auto& server = scenario.server();
    scenario.run([&server](const ps::AppHandle& app) {
        const auto note = shell::open_hidden_note(app);
        ASSERT_TRUE(note);
        EXPECT_EQ(note->filename(), "open-hidden");
        EXPECT_EQ(note->parent_path(), app.data_dir());
        ASSERT_FALSE(fs::exists(note->parent_path()));

        // Written into a data folder that does not exist yet; twice is one
        // empty marker.
        shell::open_hidden_next_time(app);
        shell::open_hidden_next_time(app);
        ASSERT_TRUE(fs::is_regular_file(*note));
        EXPECT_EQ(fs::file_size(*note), 0u);

        auto main = shell::create_main(app);
        ASSERT_TRUE(main);
        EXPECT_FALSE(fs::exists(*note));
        EXPECT_EQ(main->is_visible(), false);
        EXPECT_FALSE(shell::main_is_showing(app));

        // The offline page and then the dashboard load in the hidden window,
        // whose timers keep their rate.
        ASSERT_TRUE(shows(*main, server.url("/")));
        ASSERT_TRUE(eventually([&] { return ready(app); }));
        EXPECT_EQ(js_json(*main, "document.visibilityState"), "hidden");
        const double rate = timer_rate(*main);
        std::printf("[ measured ] timer rate in the main window built hidden: %.1f ticks/s\n", rate);
        EXPECT_GT(rate, full_rate);

        shell::show_main(app);
        EXPECT_TRUE(eventually([&] { return shell::main_is_showing(app); }));

        // Gone: show_main builds it again, on a fresh offline page, and a
        // marker that cannot be removed leaves the build visible.
        main->destroy();
        ASSERT_TRUE(eventually([&] { return !app.window("main"); }));
        EXPECT_FALSE(ready(app));
        fs::create_directories(*note / "not-removable");
        shell::show_main(app);
        const auto again = app.window("main");
        ASSERT_TRUE(again);
        EXPECT_NE(*again, *main);
        EXPECT_TRUE(eventually([&] { return shell::main_is_showing(app); }));
        EXPECT_TRUE(fs::exists(*note / "not-removable"));
        ASSERT_TRUE(shows(*again, server.url("/")));
        EXPECT_TRUE(eventually([&] { return ready(app); }));
    });
}

TEST(MainWindow, OpenHiddenMarkerBuildsItHiddenOnceAndItIsBuiltAgainWhenGone) {
    KELMORA_IN_CHILD(open_hidden_marker());
}

// ---------------------------------------------------------------------------

void title_and_main_is_showing_without_a_window() {
    WindowScenario scenario;
    scenario.context().config.product_name.reset();
    scenario.run([](const ps::AppHandle& app) {
        EXPECT_FALSE(shell::main_is_showing(app));
        EXPECT_FALSE(shell::current(app));
        auto main = shell::create_main(app);
        ASSERT_TRUE(main);
        auto titles = std::make_shared<kelmora::test::Inbox<std::string>>();
        app.post([titles] {
            GList* all = gtk_window_list_toplevels();
            for (GList* w = all; w; w = w->next)
                if (const char* title = gtk_window_get_title(GTK_WINDOW(w->data))) titles->push(title);
            g_list_free(all);
        });
        ASSERT_TRUE(titles->wait_for_count(1));
        EXPECT_EQ(titles->items(), std::vector<std::string>{"Kelmora Trading"});
        // A second main window is refused; the first stays.
        EXPECT_FALSE(shell::create_main(app));
        EXPECT_EQ(app.windows().size(), 1u);
    });
}

TEST(MainWindow, TitleIsKelmoraTradingWithoutAProductNameAndThereIsOnlyOne) {
    KELMORA_IN_CHILD(title_and_main_is_showing_without_a_window());
}

// ---------------------------------------------------------------------------

// After a failed load of the dashboard: back on the offline page, no engine
// error page, saying it cannot reach the dashboard and waiting for its next
// try. It took the place of the page that showed, so the history holds the one
// entry it held before. Once the dashboard answers again the page opens it by
// itself, and Back from it leads nowhere.
void offline_until_the_dashboard_returns(const ps::AppHandle& app, const ps::Window& main, HttpsServer& server) {
    const std::string state = "[location.href, document.getElementById('status')?.textContent,"
                              " document.getElementById('retry')?.hidden, history.length]";
    EXPECT_TRUE(js_until(main, state,
                         nlohmann::json::array({"kelmora://localhost/?unreachable",
                                                "Kelmora Trading cannot be reached at the moment.", false, 1})))
        << js_json(main, state).value_or(nullptr);
    EXPECT_FALSE(ready(app));

    ASSERT_TRUE(server.set_routes({}));
    ASSERT_TRUE(shows(main, server.url("/")));
    EXPECT_TRUE(eventually([&] { return ready(app); }));
    EXPECT_EQ(js_json(main, "[typeof window.__kelmoraDesktop, history.length]"), nlohmann::json::array({"object", 1}));

    ASSERT_TRUE(js(main, "window.mark = 'kept'"));
    menu::on_menu_event(app, "go-back");
    std::this_thread::sleep_for(1s); // a move back would have begun by now
    EXPECT_EQ(js_json(main, "[location.href, window.mark, history.length]"),
              nlohmann::json::array({server.url("/"), "kept", 1}));
    EXPECT_TRUE(ready(app));
}

void failed_first_load() {
    // The check is answered; the connection then drops for the load itself.
    WindowScenario scenario(
        {.routes = {{"/",
                     {.headers = {{"Content-Type", "text/html; charset=utf-8"}},
                      .body = "<!doctype html><title>index</title><script src=/dashboard.js></script>",
                      .drop_after = 1}}}});
    auto& server = scenario.server();
    scenario.run_with_main([&server](const ps::AppHandle& app, const ps::Window& main) {
        offline_until_the_dashboard_returns(app, main, server);
        EXPECT_GE(server.count("/"), 3u);
    });
}

TEST(MainWindow, ADashboardThatFailsToLoadReturnsToTheOfflinePageWhichOpensItOnceItAnswers) {
    KELMORA_IN_CHILD(failed_first_load());
}

void failed_reload() {
    WindowScenario scenario;
    auto& server = scenario.server();
    scenario.run_on_dashboard([&server](const ps::AppHandle& app, const ps::Window& main) {
        ASSERT_TRUE(eventually([&] { return ready(app); }));
        ASSERT_EQ(js_json(main, "history.length"), 1);
        // The dashboard's page leaves for the offline page here, from the
        // live origin rather than from the offline page.
        ASSERT_TRUE(server.set_routes({{"/", {.drop_after = 0}}}));
        menu::on_menu_event(app, "go-reload");
        offline_until_the_dashboard_returns(app, main, server);
    });
}

TEST(MainWindow, AReloadOfTheDashboardThatFailsLeavesTheOfflinePageInItsHistoryEntry) {
    KELMORA_IN_CHILD(failed_reload());
}

} // namespace
} // namespace kelmora::window_test
