// What the user starts and what a page may start on its own, with the
// pointer and the keyboard of the child's own X server: the context menu's
// entries go the windows' way and fetch nothing of another site; a middle
// click and "Open Link in New Window" open link windows; one click opens one
// window, also after an await, and none ten seconds later; launches that no
// user action started pass within their bound while a clicked link to
// another site always goes out. "Another site" is a second server on another
// port that logs every request.

#include <algorithm>
#include <cmath>

#include "shell/page.hpp"
#include "window_scenario.hpp"

namespace kelmora::window_test {
namespace {

namespace ps = platform::shell;
using nlohmann::json;

kelmora::test::Routes outside_routes() {
    return {{"/picture.svg",
             {.headers = {{"Content-Type", "image/svg+xml"}},
              .body = R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">)"
                      R"(<rect width="200" height="200" fill="teal"/></svg>)"}}};
}

std::vector<std::string> labels(const ps::AppHandle& app) {
    std::vector<std::string> out;
    for (const auto& window : app.windows())
        out.push_back(window.label());
    return out;
}

// Opens the context menu on the element `id` with the pointer's right button
// and gives its entries.
std::vector<std::string> menu_on(const ps::AppHandle& app, const ps::Window& window, const std::string& id) {
    std::optional<std::vector<std::string>> entries;
    EXPECT_TRUE(user_click(window, id, 3)) << id;
    EXPECT_TRUE(eventually([&] { return bool(entries = context_menu(app)); })) << id;
    return entries.value_or(std::vector<std::string>{});
}

// Picks the entry at `index` of the menu that shows with the arrow keys and
// Return, and waits until the menu has gone.
void pick(const ps::AppHandle& app, std::size_t index) {
    std::string keys;
    for (std::size_t i = 0; i <= index; ++i)
        keys += "Down ";
    EXPECT_TRUE(type_keys(keys + "Return"));
    EXPECT_TRUE(eventually([&] { return !context_menu(app); }));
}

bool has(const std::vector<std::string>& entries, std::string_view label) {
    return std::ranges::find(entries, label) != entries.end();
}

void open_actions(const ps::Window& main, const HttpsServer& live, const HttpsServer& outside) {
    const std::string page = live.url("/actions.html?outside=" + outside.origin());
    ASSERT_TRUE(js(main, "location.href = " + json(page).dump()));
    ASSERT_TRUE(shows(main, page));
    ASSERT_TRUE(js_until(main, "document.getElementById('outside-image').complete", true));
    ASSERT_TRUE(js(main, "window.mark = 'kept'"));
}

void context_menu_on_another_site() {
    WindowScenario scenario;
    auto& server = scenario.server();
    const auto& opened = scenario.opened();
    auto outside = serve_pages(0, outside_routes());
    scenario.run_on_dashboard([&](const ps::AppHandle& app, const ps::Window& main) {
        open_actions(main, server, outside);
        // The picture is the page's; what the menu does comes after.
        const auto before = outside.paths();
        ASSERT_EQ(before, std::vector<std::string>{"/picture.svg"});

        const std::string link = outside.url("/elsewhere.html");
        const std::string picture = outside.url("/picture.svg");
        for (const std::string element : {"outside-link", "outside-image"}) {
            const auto entries = menu_on(app, main, element);
            ASSERT_FALSE(entries.empty()) << element;
            for (const auto& entry : entries)
                EXPECT_EQ(entry.find("Download"), std::string::npos) << element << ": " << entry;
            const auto listed = json(entries).dump();
            if (element == "outside-link") {
                EXPECT_TRUE(has(entries, "Copy Link Location")) << listed;
                EXPECT_TRUE(has(entries, "Open Link in New Window")) << listed;
            } else {
                EXPECT_TRUE(has(entries, "Open Image in New Window")) << listed;
            }
            type_keys("Escape");
            ASSERT_TRUE(eventually([&] { return !context_menu(app); }));
            // Every entry, picked as a user picks it.
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const auto again = menu_on(app, main, element);
                ASSERT_EQ(again, entries) << element;
                pick(app, i);
            }
        }
        // "Open Link", "Open Link in New Window" and "Open Image in New
        // Window" went to the default handler; nothing went to the site.
        ASSERT_TRUE(opened.wait_for_count(3));
        auto handed = opened.addresses();
        std::ranges::sort(handed);
        EXPECT_EQ(handed, (std::vector<std::string>{link, link, picture}));
        EXPECT_EQ(outside.paths(), before);
        EXPECT_EQ(js_json(main, "[location.pathname, window.mark]"), json::array({"/actions.html", "kept"}));
        EXPECT_EQ(labels(app), std::vector<std::string>{"main"});
    });
}

TEST(UserActions, ContextMenuEntriesOnAnotherSitesLinkAndPictureFetchNothingFromIt) {
    KELMORA_IN_CHILD(context_menu_on_another_site());
}

// ---------------------------------------------------------------------------

void new_windows_the_user_asks_for() {
    WindowScenario scenario;
    auto& server = scenario.server();
    const auto& opened = scenario.opened();
    auto outside = serve_pages(0, outside_routes());
    scenario.run_on_dashboard([&](const ps::AppHandle& app, const ps::Window& main) {
        open_actions(main, server, outside);
        const auto dashboard_stayed = [&] {
            EXPECT_EQ(js_json(main, "[location.pathname, window.mark]"), json::array({"/actions.html", "kept"}));
        };

        // "Open Link in New Window" on an owned link.
        const auto entries = menu_on(app, main, "owned-link");
        // The live origin's own file may be downloaded from its page.
        EXPECT_TRUE(has(entries, "Download Linked File")) << json(entries).dump();
        const auto at = std::ranges::find(entries, "Open Link in New Window");
        ASSERT_NE(at, entries.end());
        pick(app, static_cast<std::size_t>(at - entries.begin()));
        const auto first = window_named(app, "extra-1");
        ASSERT_TRUE(first);
        ASSERT_TRUE(shows(*first, server.url("/second.html")));
        dashboard_stayed();

        // A middle click on it.
        ASSERT_TRUE(user_click(main, "owned-link", 2));
        const auto second = window_named(app, "extra-2");
        ASSERT_TRUE(second);
        ASSERT_TRUE(shows(*second, server.url("/second.html")));
        dashboard_stayed();

        // One click on a handler that asks for thirty windows: one. The
        // click after it would not get "extra-4" had more opened.
        ASSERT_TRUE(user_click(main, "thirty"));
        ASSERT_TRUE(js_until(main, "window.thirty", 30));
        ASSERT_TRUE(window_named(app, "extra-3"));

        // A click whose handler awaits a fetch before it asks: one.
        ASSERT_TRUE(user_click(main, "fetched"));
        const auto fetched = window_named(app, "extra-4");
        ASSERT_TRUE(fetched);
        ASSERT_TRUE(shows(*fetched, server.url("/third.html")));
        EXPECT_TRUE(js_until(main, "window.fetched", true));

        // A timer ten seconds after the click: none. Had it opened, the
        // next click's window would not be "extra-5" on fourth.html's
        // neighbour.
        ASSERT_TRUE(user_click(main, "later"));
        ASSERT_TRUE(js_until(main, "window.later", true, 30s));
        ASSERT_TRUE(js(main, "window.toOpen = '/second.html'"));
        ASSERT_TRUE(user_click(main, "opener"));
        const auto fifth = window_named(app, "extra-5");
        ASSERT_TRUE(fifth);
        ASSERT_TRUE(shows(*fifth, server.url("/second.html")));

        EXPECT_EQ(labels(app),
                  (std::vector<std::string>{"main", "extra-1", "extra-2", "extra-3", "extra-4", "extra-5"}));
        EXPECT_EQ(app.state<shell::Page>().opened.load(), 5u);
        EXPECT_EQ(server.count("/fourth.html"), 0u);
        EXPECT_TRUE(opened.addresses().empty());
        dashboard_stayed();
    });
}

TEST(UserActions, OpenInNewWindowAndAMiddleClickOpenLinkWindowsAndOneClickOpensOneWindow) {
    KELMORA_IN_CHILD(new_windows_the_user_asks_for());
}

// ---------------------------------------------------------------------------

void launch_flood(const std::string& kind, std::size_t asked) {
    WindowScenario scenario;
    auto& server = scenario.server();
    const auto& opened = scenario.opened();
    auto outside = serve_pages(0, outside_routes());
    scenario.run_on_dashboard([&](const ps::AppHandle&, const ps::Window& main) {
        const auto start = std::chrono::steady_clock::now();
        const std::string page = server.url("/flood.html?kind=" + kind + "&outside=" + outside.origin());
        ASSERT_TRUE(js(main, "location.href = " + json(page).dump()));
        ASSERT_TRUE(js_until(main, "window.flooded", true));

        // A clicked link to another site goes out all the same; once it is
        // on record, so is every launch the flood got through.
        const std::string clicked = server.url("/elsewhere.html", "127.0.0.1");
        ASSERT_TRUE(user_click(main, "other"));
        ASSERT_TRUE(eventually([&] { return std::ranges::count(opened.addresses(), clicked) == 1; }));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

        const std::size_t launched = opened.addresses().size() - 1;
        // A burst of three and one a second: the bound over the time it took.
        const auto bound = 3 + static_cast<std::size_t>(std::floor(took.count()));
        std::printf("%s: %zu of %zu launched in %.1f s (bound %zu)\n", kind.c_str(), launched, asked, took.count(),
                    bound);
        EXPECT_GE(launched, 3u) << kind;
        EXPECT_LE(launched, bound) << kind;
        EXPECT_TRUE(std::ranges::none_of(outside.paths(), [](const auto& p) { return p.starts_with("/elsewhere"); }));
        EXPECT_EQ(js_json(main, "location.pathname"), "/flood.html");
    });
}

TEST(UserActions, LaunchesWithoutAUserActionPassWithinTheirBoundWhileAClickedLinkGoesOut) {
    const std::pair<std::string, std::size_t> floods[] = {{"location", 40}, {"frames", 40}, {"mailto", 20}};
    for (const auto& [kind, asked] : floods)
        KELMORA_IN_CHILD(launch_flood(kind, asked));
}

} // namespace
} // namespace kelmora::window_test
