// Link windows in a real web view: a page's request for a new window on the
// live origin opens "extra-N" (N never reused), one for another site goes
// to the default handler, and about:blank opens nothing; link windows use
// the same policies but get no page bridge. Each request comes from a click
// made with the pointer; a request that no user action started opens nothing
// at all, as a pop-up blocker does.

#include "shell/main_window.hpp"
#include "shell/page.hpp"
#include "window_scenario.hpp"

namespace kelmora::window_test {
namespace {

namespace ps = platform::shell;
using nlohmann::json;

std::vector<std::string> labels(const ps::AppHandle& app) {
    std::vector<std::string> out;
    for (const auto& window : app.windows())
        out.push_back(window.label());
    return out;
}

void link_windows() {
    WindowScenario scenario;
    auto& server = scenario.server();
    const auto& opened = scenario.opened();
    scenario.run_on_dashboard([&server, &opened](const ps::AppHandle& app, const ps::Window& main) {
        // A script's new window on the live origin, on the user's click:
        // "extra-1"; the script itself gets no window.
        ASSERT_TRUE(js(main, "window.toOpen = '/second.html'; document.getElementById('opener').onclick = () => {"
                             " window.handle = window.open(window.toOpen); }; true"));
        ASSERT_TRUE(user_click(main, "opener"));
        const auto first = window_named(app, "extra-1");
        ASSERT_TRUE(first);
        ASSERT_TRUE(shows(*first, server.url("/second.html")));
        EXPECT_EQ(js_json(main, "window.handle === null"), true);
        EXPECT_EQ(first->is_visible(), true);
        EXPECT_EQ(js_json(*first, "[innerWidth, innerHeight]"), json::array({980, 820}));
        EXPECT_EQ(js_json(*first, "[typeof __kelmoraDesktop, typeof __kelmoraDesktopAddress]"),
                  json::array({"undefined", "undefined"}));

        // Closed like any window; the next one is numbered 2.
        first->close();
        ASSERT_TRUE(eventually([&] { return !app.window("extra-1"); }));
        ASSERT_TRUE(open_by_click(main, "/third.html"));
        const auto second = window_named(app, "extra-2");
        ASSERT_TRUE(second);
        ASSERT_TRUE(shows(*second, server.url("/third.html")));

        // Another site: the default handler, no window. about:blank: nothing.
        ASSERT_TRUE(open_by_click(main, server.url("/blank.html", "127.0.0.1")));
        ASSERT_TRUE(opened.wait_for_count(1));
        EXPECT_EQ(opened.addresses()[0], server.url("/blank.html", "127.0.0.1"));
        ASSERT_TRUE(open_by_click(main, "about:blank"));
        ASSERT_TRUE(open_by_click(main, "data:text/html,<p>data"));

        // Links that ask for a new window: the same rules. Had about:blank
        // or data opened anything, this would not be "extra-3".
        ASSERT_TRUE(user_click(main, "blank-owned"));
        const auto third = window_named(app, "extra-3");
        ASSERT_TRUE(third);
        ASSERT_TRUE(shows(*third, server.url("/third.html")));
        ASSERT_TRUE(user_click(main, "blank-other"));
        ASSERT_TRUE(opened.wait_for_count(2));
        EXPECT_EQ(opened.addresses()[1], server.url("/blank.html", "127.0.0.1"));

        // Inside a link window: a plain link to another site goes outside
        // and the window stays; a script's owned new window is "extra-4".
        ASSERT_TRUE(user_click(*third, "other"));
        ASSERT_TRUE(opened.wait_for_count(3));
        EXPECT_EQ(opened.addresses()[2], server.url("/elsewhere.html", "127.0.0.1"));
        EXPECT_EQ(js_json(*third, "location.href"), server.url("/third.html"));
        ASSERT_TRUE(open_by_click(*third, "/fourth.html"));
        const auto fourth = window_named(app, "extra-4");
        ASSERT_TRUE(fourth);
        ASSERT_TRUE(shows(*fourth, server.url("/fourth.html")));

        EXPECT_EQ(labels(app), (std::vector<std::string>{"main", "extra-2", "extra-3", "extra-4"}));
        EXPECT_EQ(server.count("/blank.html") + server.count("/elsewhere.html"), 0u);
        EXPECT_EQ(opened.addresses().size(), 3u);
        // Link windows leave the main window's page state alone.
        EXPECT_EQ(app.state<shell::Page>().opened.load(), 4u);
        EXPECT_TRUE(app.state<shell::Page>().ready.load());
        EXPECT_EQ(js_json(main, "location.href"), server.url("/"));
    });
}

TEST(LinkWindows, OwnedNewWindowsOpenExtraOneTwoThreeOthersGoOutsideOrNowhere) {
    KELMORA_IN_CHILD(link_windows());
}

// ---------------------------------------------------------------------------

void pop_up_burst() {
    WindowScenario scenario;
    auto& server = scenario.server();
    const auto& opened = scenario.opened();
    scenario.run_on_dashboard([&server, &opened](const ps::AppHandle& app, const ps::Window& main) {
        ASSERT_TRUE(js(main, "location.href = '/burst.html'"));
        ASSERT_TRUE(shows(main, server.url("/burst.html")));

        // 80 requests from a timer, no user action: no window, nothing
        // handed outside, nothing fetched, and the page got no handle.
        ASSERT_TRUE(js_until(main, "window.burst", 0));
        EXPECT_EQ(labels(app), std::vector<std::string>{"main"});

        // A click on a link to a new window, made with the pointer: the
        // first link window of the program.
        ASSERT_TRUE(click_in_window());
        const auto first = window_named(app, "extra-1");
        ASSERT_TRUE(first);
        ASSERT_TRUE(shows(*first, server.url("/third.html")));
        EXPECT_EQ(labels(app), (std::vector<std::string>{"main", "extra-1"}));
        EXPECT_EQ(app.state<shell::Page>().opened.load(), 1u);
        EXPECT_TRUE(opened.addresses().empty());
        EXPECT_EQ(server.count("/second.html") + server.count("/blank.html"), 0u);
    });
}

TEST(LinkWindows, NewWindowsThatNoUserActionStartedAreRefusedWhileAClickedLinkOpensOne) {
    KELMORA_IN_CHILD(pop_up_burst());
}

} // namespace
} // namespace kelmora::window_test
