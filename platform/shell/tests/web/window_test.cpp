// Windows in a real web view: queries from another thread, close requests,
// the navigation, new-window and page-load handlers, initialization scripts,
// script evaluation and navigation, and the test authority's trust.

#include <algorithm>

#include "web_test.hpp"

namespace kelmora::test {
namespace {

using namespace platform::shell;

struct Load {
    std::string label;
    PageLoad event;
    std::string url;
    friend bool operator==(const Load&, const Load&) = default;
};

struct Loads {
    Inbox<Load> seen;
    PageLoadHandler handler() {
        return [this](const Window& w, PageLoad e, std::string_view url) { seen.push({w.label(), e, std::string(url)}); };
    }
    bool finished(std::string_view url) const {
        return seen.wait([&](const auto& items) {
            return std::ranges::any_of(items, [&](const Load& l) { return l.event == PageLoad::finished && l.url == url; });
        });
    }
};

// ---------------------------------------------------------------------------

void queries_from_another_thread() {
    private_environment();
    HttpsServer server(pages_dir());
    auto loads = std::make_shared<Loads>();
    run_scenario(AppBuilder(), [&server, loads](const AppHandle& app) {
        EXPECT_FALSE(app.on_main_thread());
        auto built = WindowBuilder(app, "main", WindowUrl::external(server.url("/plain.html")))
                         .title("Queries")
                         .on_page_load(loads->handler())
                         .build();
        ASSERT_TRUE(built) << built.error().message;
        const Window window = *built;
        ASSERT_TRUE(loads->finished(server.url("/plain.html")));

        EXPECT_EQ(window.is_visible(), true);
        EXPECT_EQ(window.url(), server.url("/plain.html"));
        // Posted in order: each query sees the operations posted before it.
        window.hide();
        EXPECT_EQ(window.is_visible(), false);
        window.show();
        EXPECT_EQ(window.is_visible(), true);
        window.set_focus();
        EXPECT_TRUE(eventually([&] { return window.is_focused() == true; }));

        ASSERT_TRUE(app.window("main"));
        EXPECT_EQ(*app.window("main"), window);
        EXPECT_FALSE(app.window("other"));
        auto second = WindowBuilder(app, "extra-1", WindowUrl::external(server.url("/second.html"))).visible(false).build();
        ASSERT_TRUE(second);
        EXPECT_EQ(second->is_visible(), false);
        const auto all = app.windows();
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].label(), "main");
        EXPECT_EQ(all[1].label(), "extra-1");

        // A label is taken once; a bad one is refused.
        auto again = WindowBuilder(app, "main", WindowUrl::external(server.url("/plain.html"))).build();
        ASSERT_FALSE(again);
        EXPECT_NE(again.error().message.find("already exists"), std::string::npos);
        EXPECT_FALSE(WindowBuilder(app, "no spaces", WindowUrl::app("index.html")).build());

        second->destroy();
        EXPECT_EQ(second->is_visible(), platform::Result<bool>(platform::fail("the window is gone")));
        EXPECT_EQ(app.windows().size(), 1u);
    });
}

TEST(Window, QueriesAndOperationsFromAnotherThread) { KELMORA_IN_CHILD(queries_from_another_thread()); }

// ---------------------------------------------------------------------------

void prevented_close() {
    private_environment();
    HttpsServer server(pages_dir());
    struct Seen {
        std::string label;
        WindowEvent::Kind kind;
    };
    auto events = std::make_shared<Inbox<Seen>>();
    auto record = [events](const Window& w, WindowEvent& e) { events->push({w.label(), e.kind()}); };
    run_scenario(AppBuilder(), [&server, events, record](const AppHandle& app) {
        auto keeper = WindowBuilder(app, "keeper", WindowUrl::external(server.url("/plain.html")))
                          .on_window_event([record](const Window& w, WindowEvent& e) {
                              record(w, e);
                              if (e.kind() == WindowEvent::Kind::close_requested) {
                                  e.prevent_close();
                                  w.hide(); // on the main thread: carried out at once
                              }
                          })
                          .build();
        auto closer = WindowBuilder(app, "closer", WindowUrl::external(server.url("/plain.html"))).build();
        ASSERT_TRUE(keeper && closer);
        closer->on_window_event(record); // attached after the build

        keeper->close();
        closer->close();
        ASSERT_TRUE(events->wait([](const auto& items) {
            return std::ranges::any_of(items, [](const Seen& s) { return s.label == "closer" && s.kind == WindowEvent::Kind::destroyed; });
        }));
        const auto all = events->items();
        ASSERT_GE(all.size(), 3u);
        EXPECT_EQ(all[0].label, "keeper");
        EXPECT_EQ(all[0].kind, WindowEvent::Kind::close_requested);
        EXPECT_EQ(all[1].label, "closer");
        EXPECT_EQ(all[1].kind, WindowEvent::Kind::close_requested);
        EXPECT_EQ(all[2].kind, WindowEvent::Kind::destroyed);

        EXPECT_TRUE(app.window("keeper"));
        EXPECT_EQ(keeper->is_visible(), false);
        EXPECT_FALSE(app.window("closer"));
    });
}

TEST(Window, ACloseRequestCanBePreventedAndOtherwiseDestroys) { KELMORA_IN_CHILD(prevented_close()); }

// ---------------------------------------------------------------------------

void navigation_and_initialization_scripts() {
    private_environment();
    HttpsServer server(pages_dir());
    auto asked = std::make_shared<Inbox<std::string>>();
    auto reports = std::make_shared<Reports>();
    AppBuilder builder;
    builder.on_page_command(reports->handler());
    run_scenario(std::move(builder), [&server, asked, reports](const AppHandle& app) {
        auto window = WindowBuilder(app, "main", WindowUrl::external(server.url("/frames.html")))
                          .initialization_script("window.__mark = 'set';")
                          .on_navigation([asked](std::string_view url) {
                              asked->push(std::string(url));
                              return !url.ends_with("/refused.html");
                          })
                          .build();
        ASSERT_TRUE(window);
        ASSERT_TRUE(reports->wait_for("report", 2));
        auto seen = reports->of("report");
        std::ranges::sort(seen, {}, [](const auto& j) { return j["frame"].template get<std::string>(); });
        // The initialization script ran in the main frame before the page's
        // own script, and not in the inner frame.
        EXPECT_EQ(seen[0]["frame"], "inner");
        EXPECT_EQ(seen[0]["mark"], "undefined");
        EXPECT_EQ(seen[1]["frame"], "main");
        EXPECT_EQ(seen[1]["mark"], "string");

        const auto urls = asked->items();
        const auto was_asked = [&](const std::string& url) { return std::ranges::find(urls, url) != urls.end(); };
        EXPECT_TRUE(was_asked(server.url("/frames.html")));
        EXPECT_TRUE(was_asked(server.url("/inner.html", "127.0.0.1")));
        EXPECT_TRUE(was_asked(server.url("/refused.html")));
        const auto requested = server.requests().items();
        EXPECT_EQ(std::ranges::count(requested, "/refused.html"), 0);
        EXPECT_EQ(std::ranges::count(requested, "/inner.html"), 1);
    });
}

TEST(Window, NavigationHandlerDecidesForPagesAndInnerFramesAndScriptsRunInTheMainFrameOnly) {
    KELMORA_IN_CHILD(navigation_and_initialization_scripts());
}

// ---------------------------------------------------------------------------

void new_window_requests() {
    private_environment();
    HttpsServer server(pages_dir());
    auto wanted = std::make_shared<Inbox<std::string>>();
    auto reports = std::make_shared<Reports>();
    AppBuilder builder;
    builder.on_page_command(reports->handler());
    run_scenario(std::move(builder), [&server, wanted, reports](const AppHandle& app) {
        auto window = WindowBuilder(app, "main", WindowUrl::external(server.url("/open.html")))
                          .on_new_window([wanted](std::string_view url) { wanted->push(std::string(url)); })
                          .build();
        ASSERT_TRUE(window);
        ASSERT_TRUE(wanted->wait_for_count(2));
        ASSERT_TRUE(reports->wait_for("report"));
        auto urls = wanted->items();
        std::ranges::sort(urls);
        EXPECT_EQ(urls, (std::vector<std::string>{server.url("/from-link.html"), server.url("/from-script.html")}));
        EXPECT_EQ(reports->of("report")[0]["handle"], "none"); // the script got no window
        EXPECT_EQ(app.windows().size(), 1u);
        const auto requested = server.requests().items();
        EXPECT_EQ(std::ranges::count(requested, "/from-script.html"), 0);
        EXPECT_EQ(std::ranges::count(requested, "/from-link.html"), 0);
    });
}

TEST(Window, NewWindowRequestsReachTheHandlerAndOpenNoWindow) { KELMORA_IN_CHILD(new_window_requests()); }

// ---------------------------------------------------------------------------

void page_loads_eval_and_navigate() {
    private_environment();
    HttpsServer server(pages_dir());
    auto loads = std::make_shared<Loads>();
    run_scenario(AppBuilder(), [&server, loads](const AppHandle& app) {
        auto window = WindowBuilder(app, "main", WindowUrl::external(server.url("/plain.html")))
                          .on_page_load(loads->handler())
                          .build();
        ASSERT_TRUE(window);
        ASSERT_TRUE(loads->finished(server.url("/plain.html")));

        auto result = std::make_shared<Inbox<platform::Result<std::string>>>();
        window->eval("document.title + ' ' + (1 + 2)", [result](platform::Result<std::string> r) { result->push(r); });
        window->eval("throw new Error('boom')", [result](platform::Result<std::string> r) { result->push(r); });
        ASSERT_TRUE(result->wait_for_count(2));
        EXPECT_EQ(result->items()[0], "\"plain 3\"");
        ASSERT_FALSE(result->items()[1]);
        EXPECT_NE(result->items()[1].error().message.find("boom"), std::string::npos);

        window->navigate(server.url("/second.html"));
        ASSERT_TRUE(loads->finished(server.url("/second.html")));
        // A script that moves the page is a load like any other.
        window->eval("location.href = '/title.html'");
        ASSERT_TRUE(loads->finished(server.url("/title.html")));

        const std::vector<Load> expected{
            {"main", PageLoad::started, server.url("/plain.html")},
            {"main", PageLoad::finished, server.url("/plain.html")},
            {"main", PageLoad::started, server.url("/second.html")},
            {"main", PageLoad::finished, server.url("/second.html")},
            {"main", PageLoad::started, server.url("/title.html")},
            {"main", PageLoad::finished, server.url("/title.html")},
        };
        EXPECT_EQ(loads->seen.items(), expected);
    });
}

TEST(Window, PageLoadsAreReportedInOrderAroundEvalAndNavigate) { KELMORA_IN_CHILD(page_loads_eval_and_navigate()); }

// ---------------------------------------------------------------------------

// Loads `page` from a server with the given certificate and tells whether the
// page itself arrived (its title reads "served").
void trust_scenario(std::string cert, bool expect_served) {
    private_environment();
    HttpsServer server(pages_dir(), cert);
    auto loads = std::make_shared<Loads>();
    run_scenario(AppBuilder(), [&server, loads, expect_served](const AppHandle& app) {
        auto window = WindowBuilder(app, "main", WindowUrl::external(server.url("/title.html")))
                          .on_page_load(loads->handler())
                          .build();
        ASSERT_TRUE(window);
        ASSERT_TRUE(loads->seen.wait([](const auto& items) {
            return std::ranges::any_of(items, [](const Load& l) { return l.event == PageLoad::finished; });
        }));
        auto title = std::make_shared<Inbox<platform::Result<std::string>>>();
        window->eval("document.title", [title](platform::Result<std::string> r) { title->push(r); });
        ASSERT_TRUE(title->wait_for_count(1));
        EXPECT_EQ(title->items()[0] == "\"served\"", expect_served) << title->items()[0].value_or("(error)");
    });
}

TEST(Window, TheTestAuthorityIsTrustedBesideTheSystemStore) { KELMORA_IN_CHILD(trust_scenario("server", true)); }

TEST(Window, ACertificateNoAuthoritySignedIsStillRefused) { KELMORA_IN_CHILD(trust_scenario("untrusted", false)); }

} // namespace
} // namespace kelmora::test
