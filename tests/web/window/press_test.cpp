// The press hand-over in a real web view: a press waits while the offline
// page shows and reaches the dashboard once it has loaded, only the latest of
// several waiting presses is delivered, a press reaches a loaded dashboard at
// once with its texts exactly as they were, and none is stranded or
// delivered twice while presses and reloads race.

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "menu/menu.hpp"
#include "shell/main_window.hpp"
#include "shell/page.hpp"
#include "shell/press.hpp"
#include "window_scenario.hpp"

namespace kelmora::window_test {
namespace {

namespace ps = platform::shell;
using nlohmann::json;

bool ready(const ps::AppHandle& app) {
    return app.state<shell::Page>().ready.load();
}

// ---------------------------------------------------------------------------

void presses_wait_for_the_dashboard() {
    WindowScenario scenario({.serve_later = true});
    const std::string& origin = scenario.origin();
    scenario.run_with_main([&scenario, &origin](const ps::AppHandle& app, const ps::Window& main) {
        // Nothing listens at the live address yet: the offline page says so.
        ASSERT_TRUE(js_until(main, "document.getElementById('retry').hidden", false));
        main.close();
        ASSERT_TRUE(eventually([&] { return !shell::main_is_showing(app); }));

        shell::pressed(app, {"first", "/first.html"});
        shell::pressed(app, {"second", std::nullopt});
        EXPECT_TRUE(eventually([&] { return shell::main_is_showing(app); }));
        EXPECT_FALSE(ready(app));
        EXPECT_EQ(js_json(main, "location.href"), "kelmora://localhost/");

        // The dashboard comes up; the offline page leaves for it.
        auto& server = scenario.serve();
        ASSERT_EQ(server.origin(), origin);
        ASSERT_TRUE(eventually([&] {
            (void)js(main, "document.getElementById('retry')?.click()");
            return server.count("/") > 0;
        }));
        ASSERT_TRUE(shows(main, origin + "/"));
        ASSERT_TRUE(eventually([&] { return ready(app); }));
        // Delivered from the load's own hand-over, before this question.
        EXPECT_EQ(js_json(main, "window.presses"), json::array({json::array({"second", nullptr})}));

        // Once only: a reload brings nothing again.
        ASSERT_TRUE(js(main, "window.mark = 'old page'"));
        menu::on_menu_event(app, "go-reload");
        ASSERT_TRUE(
            js_until(main, "[window.mark === undefined, document.readyState]", json::array({true, "complete"})));
        ASSERT_TRUE(eventually([&] { return ready(app); }));
        EXPECT_EQ(js_json(main, "[window.presses, JSON.parse(localStorage.getItem('all-presses'))]"),
                  json::array({json::array(), json::array({"second"})}));
        EXPECT_EQ(server.count("/first.html"), 0u);
    });
}

TEST(Press, WaitsWhileTheOfflinePageShowsAndOnlyTheLatestReachesTheDashboardOnce) {
    KELMORA_IN_CHILD(presses_wait_for_the_dashboard());
}

// ---------------------------------------------------------------------------

void press_on_a_loaded_dashboard() {
    // Started hidden, as after an update; the dashboard loads unseen.
    WindowScenario scenario({.open_hidden = true});
    auto& server = scenario.server();
    scenario.run_on_dashboard([&server](const ps::AppHandle& app, const ps::Window& main) {
        ASSERT_TRUE(eventually([&] { return ready(app); }));
        ASSERT_FALSE(shell::main_is_showing(app));

        // A notification the page still holds, with a click handler: the
        // press fires "click" at it.
        const std::string tag = "tag \"quoted\" \\ back\nline\u2028sep";
        ASSERT_TRUE(js(main, "window.held = new Notification('t', {tag: " + json(tag).dump() +
                                 "}); held.onclick = () => clicks.push(held.id); true"));
        shell::pressed(app, {tag, std::nullopt});
        EXPECT_TRUE(eventually([&] { return shell::main_is_showing(app); }));
        ASSERT_TRUE(js_until(main, "window.clicks", json::array({tag})));

        // Texts arrive exactly as they were.
        const notify::Pressed odd{"id \"q\" \\ \n \t \x01 / \u00fc \u2028", "not/a \"path\" \\"};
        shell::pressed(app, odd);
        ASSERT_TRUE(js_until(main, "window.presses.length", 2));
        EXPECT_EQ(js_json(main, "window.presses"),
                  json::array({json::array({tag, nullptr}), json::array({odd.id, *odd.href})}));

        // A press the page does not hold goes to its same-site path.
        shell::pressed(app, {"gone", "/fourth.html"});
        EXPECT_TRUE(shows(main, server.url("/fourth.html")));
    });
}

TEST(Press, ReachesALoadedDashboardAtOnceShowsTheWindowAndKeepsItsTextsExact) {
    KELMORA_IN_CHILD(press_on_a_loaded_dashboard());
}

// ---------------------------------------------------------------------------

void presses_race_reloads() {
    WindowScenario scenario;
    scenario.run_on_dashboard([](const ps::AppHandle& app, const ps::Window& main) {
        ASSERT_TRUE(eventually([&] { return ready(app); }));

        std::atomic<bool> pressing{true};
        std::vector<std::jthread> pressers;
        for (int t = 0; t < 4; ++t)
            pressers.emplace_back([&app, &pressing, t] {
                std::minstd_rand random(t);
                for (int i = 0; pressing; ++i) {
                    shell::pressed(app, {"t" + std::to_string(t) + "-" + std::to_string(i), std::nullopt});
                    // A round trip through the main thread: on a loaded
                    // machine each presser keeps at most one press queued
                    // there, instead of a backlog that starves the reloads.
                    // Tens of presses still land in every phase of a load.
                    (void)shell::main_is_showing(app);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 40));
                }
            });
        // Reloads one after another, each waited for, while the presses
        // keep coming through every phase of the loads.
        for (int reload = 0; reload < 6; ++reload) {
            ASSERT_TRUE(js(main, "window.mark = 'old page'"));
            ASSERT_TRUE(js(main, "location.reload()"));
            ASSERT_TRUE(
                js_until(main, "[window.mark === undefined, document.readyState]", json::array({true, "complete"})));
            ASSERT_TRUE(eventually([&] { return ready(app); }));
        }
        pressing = false;
        pressers.clear();

        // A finished dashboard with no load under way: nothing waits, and
        // a new press arrives at once.
        EXPECT_FALSE(app.state<shell::Page>().pending.take());
        shell::pressed(app, {"last", std::nullopt});
        ASSERT_TRUE(js_until(main, "window.presses.some(p => p[0] === 'last')", true));

        const auto all = js_json(main, "JSON.parse(localStorage.getItem('all-presses'))");
        ASSERT_TRUE(all && all->is_array());
        const std::set<std::string> distinct(all->begin(), all->end());
        EXPECT_EQ(distinct.size(), all->size()) << all->dump();
        std::printf("[ measured ] %zu presses delivered while racing 6 reloads\n", all->size());
    });
}

TEST(Press, NoneIsStrandedOrDeliveredTwiceWhilePressesRaceReloads) {
    KELMORA_IN_CHILD(presses_race_reloads());
}

} // namespace
} // namespace kelmora::window_test
