// The program's main window opens on the offline page, served from the
// compiled-in table by the generated context's provider, with the live
// address from the page bridge script. Unreachable, it says so in its own
// words, shows the help line and the button, and tries again on the button
// and on the "online" event, the help line staying shown; reachable, it
// replaces itself by the dashboard, so the history holds the dashboard alone.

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

} // namespace
} // namespace kelmora::window_test
