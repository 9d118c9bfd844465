// The program's main window opens on the offline page, served from the
// compiled-in table by the generated context's provider, with the live
// address from the page bridge script. Unreachable, it says so in its own
// words, shows the help line and the button, and tries again on the button
// and on the "online" event, the help line staying shown; reachable, it
// replaces itself by the dashboard, so the history holds the dashboard alone.
// A dashboard that answers the check and then stalls its page, or answers it
// with a download, sends the window back to the offline page after the
// dashboard's commit limit, and the dashboard opens once it answers again.

#include "window_scenario.hpp"

namespace kelmora::window_test {
namespace {

namespace ps = platform::shell;
using nlohmann::json;

// What a person sees: the status text, and whether the help line and the
// button show.
const char* const state_script = R"(JSON.stringify([
  document.getElementById("status").textContent,
  !document.getElementById("help").hidden,
  !document.getElementById("retry").hidden]))";

// Null until the page has loaded.
json state_of(const ps::Window& window) {
    const json text = js_json(window, state_script).value_or(nullptr);
    return text.is_string() ? json::parse(text.get<std::string>(), nullptr, false) : json(nullptr);
}

const std::string opening = "Opening Kelmora Trading\u2026";
const std::string unreachable = "Kelmora Trading cannot be reached at the moment.";

void unreachable_scenario() {
    // Nothing listens at the live address: connections are refused at once.
    WindowScenario scenario({.serve_later = true});
    scenario.run_with_main([](const ps::AppHandle&, const ps::Window& main) {
        EXPECT_TRUE(eventually([&] { return state_of(main) == json{unreachable, true, true}; }, 20s)) << state_of(main);
        EXPECT_EQ(main.url().value_or(""), "kelmora://localhost/");
        EXPECT_EQ(js_json(main, "document.title"), "Kelmora Trading");

        // Every later try shows the opening text and hides the button while
        // it runs; the help line stays.
        ASSERT_TRUE(js(main, R"(window.__seen = [];
            new MutationObserver(() => __seen.push()" +
                                 std::string(state_script) + R"()).observe(
              document.getElementById("status"), {childList: true, characterData: true, subtree: true}); 0)"));
        const json expected_try =
            json::array({json{opening, true, false}.dump(), json{unreachable, true, true}.dump()});
        for (const char* start :
             {"window.dispatchEvent(new Event('online'))", "document.getElementById('retry').click()"}) {
            ASSERT_TRUE(js(main, std::string("__seen.length = 0; ") + start + "; 0"));
            EXPECT_TRUE(eventually([&] { return js_json(main, "__seen") == expected_try; }, 10s))
                << start << ": " << js_json(main, "__seen").value_or(nullptr);
        }
    });
}

TEST(MainWindowOfflinePage, UnreachableItSaysSoAndTriesAgainOnTheButtonAndWhenOnline) {
    KELMORA_IN_CHILD(unreachable_scenario());
}

void reachable_scenario() {
    WindowScenario scenario;
    const std::string& origin = scenario.origin();
    scenario.run_with_main([&origin](const ps::AppHandle&, const ps::Window& main) {
        EXPECT_TRUE(eventually(
            [&] { return main.url().value_or("") == origin + "/" && js_json(main, "document.title") == "index"; }, 20s))
            << main.url().value_or("");
        EXPECT_EQ(js_json(main, "history.length"), 1) << "the offline page left no entry";
    });
}

TEST(MainWindowOfflinePage, ReachableItReplacesItselfByTheDashboard) {
    KELMORA_IN_CHILD(reachable_scenario());
}

// The dashboard's commit limit in the program, and what a loaded machine may
// add to it before the window shows the offline page again.
constexpr auto commit_limit = 20s;
constexpr auto margin = 15s;

std::size_t requests_for_root(HttpsServer& server) {
    std::size_t count = 0;
    for (const auto& request : server.requests())
        count += request.path == "/" ? 1 : 0;
    return count;
}

void stranded_scenario(const Route& dashboard) {
    WindowScenario scenario({.routes = {{"/", dashboard}}});
    HttpsServer& server = scenario.server();
    const std::string& origin = scenario.origin();
    scenario.run_with_main([&](const ps::AppHandle&, const ps::Window& main) {
        // The check, then the page itself.
        ASSERT_TRUE(eventually([&] { return requests_for_root(server) >= 2; }, 30s));
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(eventually([&] { return main.url().value_or("") == "kelmora://localhost/?unreachable"; },
                               commit_limit + margin))
            << main.url().value_or("");
        const auto back = std::chrono::steady_clock::now() - asked;
        std::printf("back on the offline page %lld ms after the dashboard was asked for its page\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(back).count()));
        EXPECT_GE(back, commit_limit - 1s);
        EXPECT_TRUE(eventually([&] { return state_of(main) == json{unreachable, true, true}; }, 10s)) << state_of(main);

        // The dashboard answers again: the offline page's next try opens it.
        ASSERT_TRUE(server.set_routes({}));
        EXPECT_TRUE(eventually(
            [&] { return main.url().value_or("") == origin + "/" && js_json(main, "document.title") == "index"; }, 40s))
            << main.url().value_or("");
    });
}

TEST(MainWindowOfflinePage, ADashboardThatStallsItsPageAfterTheCheckSendsTheWindowBack) {
    KELMORA_IN_CHILD(stranded_scenario({.body = "<title>index</title>", .stall_after = 1}));
}

TEST(MainWindowOfflinePage, ADashboardThatAnswersItsPageAsADownloadSendsTheWindowBack) {
    KELMORA_IN_CHILD(stranded_scenario(
        {.headers = {{"Content-Type", "text/html"}, {"Content-Disposition", "attachment; filename=\"dashboard.html\""}},
         .body = "<title>not shown</title>"}));
}

} // namespace
} // namespace kelmora::window_test
