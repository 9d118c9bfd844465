// Windows in a real web view: queries from another thread, close requests,
// the navigation, new-window and page-load handlers, initialization scripts,
// script evaluation and navigation, and the test authority's trust.

#include <gtk/gtk.h>

#include <algorithm>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "web_test.hpp"

namespace kelmora::test {
namespace {

using namespace platform::shell;

// Drives the pointer on the test's X server, as a user does; true when
// xdotool did all it was asked.
bool xdotool(std::vector<std::string> arguments) {
    // xdotool itself goes first, with the caller's arguments after it; if run gives no status it
    // counts as -1, so only exit status 0 gives true.
    arguments.insert(arguments.begin(), "xdotool");
    return run(arguments).value_or(-1) == 0;
}

// One page-load report; the defaulted == lets a whole run of them be compared with a vector of
// expected loads.
struct Load {
    std::string label;
    PageLoad event;
    std::string url;
    friend bool operator==(const Load&, const Load&) = default;
};

// Collects page-load reports from any number of windows into one inbox, in arrival order.
struct Loads {
    Inbox<Load> seen;
    PageLoadHandler handler() {
        // The handler captures this rather than a shared_ptr, so the Loads object must stay alive
        // as long as the handler may be called; the tests keep it in a shared_ptr captured by
        // their drivers.
        return [this](const Window& w, PageLoad e, std::string_view url) {
            seen.push({w.label(), e, std::string(url)});
        };
    }
    bool finished(std::string_view url) const {
        // Blocks until a finished event for exactly this URL is seen, giving whatever Inbox::wait
        // returns; a started event or another URL's finish does not count.
        return seen.wait([&](const auto& items) {
            return std::ranges::any_of(items,
                                       [&](const Load& l) { return l.event == PageLoad::finished && l.url == url; });
        });
    }
};

// ---------------------------------------------------------------------------

void queries_from_another_thread() {
    private_environment();
    auto server = serve_files(pages_dir());
    auto loads = std::make_shared<Loads>();
    run_scenario(AppBuilder(), [&server, loads](const AppHandle& app) {
        // The driver runs away from the main thread, so every query and operation below has to be
        // carried over to it.
        EXPECT_FALSE(app.on_main_thread());
        auto built = WindowBuilder(app, "main", WindowUrl::external(server.url("/plain.html")))
                         .title("Queries")
                         .on_page_load(loads->handler())
                         .build();
        ASSERT_TRUE(built) << built.error().message;
        // The Window is a handle copied out of the result; a copy compares equal to the one
        // app.window("main") gives back.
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
        // Focus depends on the window manager and arrives later, so it is polled rather than
        // checked once.
        EXPECT_TRUE(eventually([&] { return window.is_focused() == true; }));

        ASSERT_TRUE(app.window("main"));
        EXPECT_EQ(*app.window("main"), window);
        // window.app() leads back to the same application, which has one window so far.
        EXPECT_EQ(window.app().windows().size(), 1u);
        EXPECT_FALSE(app.window("other"));
        auto second =
            WindowBuilder(app, "extra-1", WindowUrl::external(server.url("/second.html"))).visible(false).build();
        ASSERT_TRUE(second);
        EXPECT_EQ(second->is_visible(), false);
        // windows() lists windows in the order they were built: main, then extra-1.
        const auto all = app.windows();
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].label(), "main");
        EXPECT_EQ(all[1].label(), "extra-1");

        // A label is taken once; a bad one is refused.
        auto again = WindowBuilder(app, "main", WindowUrl::external(server.url("/plain.html"))).build();
        ASSERT_FALSE(again);
        EXPECT_NE(again.error().message.find("already exists"), std::string::npos);
        // A label with a space in it is refused the same way, before any window is made.
        EXPECT_FALSE(WindowBuilder(app, "no spaces", WindowUrl::app("index.html")).build());

        // After destroy the handle can still be asked, but queries fail with "the window is gone",
        // and the window leaves the app's list.
        second->destroy();
        EXPECT_EQ(second->is_visible(), platform::Result<bool>(platform::fail("the window is gone")));
        EXPECT_EQ(app.windows().size(), 1u);
    });
}

TEST(Window, QueriesAndOperationsFromAnotherThread) {
    KELMORA_IN_CHILD(queries_from_another_thread());
}

// ---------------------------------------------------------------------------

void prevented_close() {
    private_environment();
    auto server = serve_files(pages_dir());
    // Records each event with its window's label so the order across both windows can be checked.
    struct Seen {
        std::string label;
        WindowEvent::Kind kind;
    };
    auto events = std::make_shared<Inbox<Seen>>();
    // record is copied into both handlers, and all copies push into the same events inbox.
    auto record = [events](const Window& w, WindowEvent& e) { events->push({w.label(), e.kind()}); };
    run_scenario(AppBuilder(), [&server, events, record](const AppHandle& app) {
        auto keeper = WindowBuilder(app, "keeper", WindowUrl::external(server.url("/plain.html")))
                          .on_window_event([record](const Window& w, WindowEvent& e) {
                              record(w, e);
                              if (e.kind() == WindowEvent::Kind::close_requested) {
                                  // prevent_close keeps keeper in the app; hiding it gives the
                                  // test something to observe through is_visible.
                                  e.prevent_close();
                                  w.hide(); // on the main thread: carried out at once
                              }
                          })
                          .build();
        auto closer = WindowBuilder(app, "closer", WindowUrl::external(server.url("/plain.html"))).build();
        ASSERT_TRUE(keeper && closer);
        // A handler attached after build still receives both the close request and the destroyed
        // event.
        closer->on_window_event(record); // attached after the build

        // keeper is closed first, so its close_requested is expected first in the list.
        keeper->close();
        closer->close();
        // Waits for closer's destroyed event, the last one expected; keeper, whose close was
        // prevented, stays in the app.
        ASSERT_TRUE(events->wait([](const auto& items) {
            return std::ranges::any_of(
                items, [](const Seen& s) { return s.label == "closer" && s.kind == WindowEvent::Kind::destroyed; });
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

TEST(Window, ACloseRequestCanBePreventedAndOtherwiseDestroys) {
    KELMORA_IN_CHILD(prevented_close());
}

// ---------------------------------------------------------------------------

void navigation_and_initialization_scripts() {
    private_environment();
    auto server = serve_files(pages_dir());
    auto asked = std::make_shared<Inbox<std::string>>();
    auto reports = std::make_shared<Reports>();
    AppBuilder builder;
    builder.on_page_command(reports->handler());
    run_scenario(std::move(builder), [&server, asked, reports](const AppHandle& app) {
        // The script is given before build, so it is in place for the first page load.
        auto window = WindowBuilder(app, "main", WindowUrl::external(server.url("/frames.html")))
                          .initialization_script("window.__mark = 'set';")
                          .on_navigation([asked](std::string_view url, UserActivation&) {
                              asked->push(std::string(url));
                              return !url.ends_with("/refused.html");
                          })
                          .build();
        ASSERT_TRUE(window);
        // Two reports are expected, one from each frame.
        ASSERT_TRUE(reports->wait_for("report", 2));
        auto seen = reports->of("report");
        // Sorting by frame name puts "inner" before "main", whatever order the reports arrived in.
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
        const auto requested = server.paths();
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
    // The pointer is driven with xdotool below, so this scenario also takes a private display.
    private_display();
    auto server = serve_files(pages_dir());
    auto wanted = std::make_shared<Inbox<std::string>>();
    auto reports = std::make_shared<Reports>();
    AppBuilder builder;
    builder.on_page_command(reports->handler());
    run_scenario(std::move(builder), [&server, wanted, reports](const AppHandle& app) {
        auto window = WindowBuilder(app, "main", WindowUrl::external(server.url("/open.html")))
                          .inner_size({400, 300})
                          .on_new_window([wanted](std::string_view url) { wanted->push(std::string(url)); })
                          .build();
        ASSERT_TRUE(window);
        // The page's own requests, made with no user action, were refused
        // before it went on to report.
        ASSERT_TRUE(reports->wait_for("report"));
        EXPECT_EQ(reports->of("report")[0]["handle"], "none"); // the script got no window
        // Nothing reached the handler from the page's own script, since no user action started it.
        EXPECT_TRUE(wanted->items().empty());

        // A click on the link made with the pointer reaches the handler.
        app.post([] {
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* w = toplevels; w; w = w->next)
                if (GTK_IS_APPLICATION_WINDOW(w->data)) gtk_window_move(GTK_WINDOW(w->data), 0, 0);
            g_list_free(toplevels);
        });
        // Clicked again while the window is still on its way to its place.
        ASSERT_TRUE(eventually([&] {
            // Each try moves the pointer, clicks and waits up to a second for the handler, so a
            // click that lands before the window has moved is simply made again.
            return xdotool({"mousemove", "200", "200", "click", "1"}) && wanted->wait_for_count(1, 1s);
        }));
        // Several clicks may each have reached the handler, so every URL recorded is checked, not
        // just the first.
        for (const auto& url : wanted->items())
            EXPECT_EQ(url, server.url("/from-link.html"));
        // The handler opens nothing, so main is still the only window, and neither new-window URL
        // was ever fetched.
        EXPECT_EQ(app.windows().size(), 1u);
        const auto requested = server.paths();
        EXPECT_EQ(std::ranges::count(requested, "/from-script.html"), 0);
        EXPECT_EQ(std::ranges::count(requested, "/from-link.html"), 0);
    });
}

TEST(Window, NewWindowRequestsThatAUserStartedReachTheHandlerAndOpenNoWindow) {
    KELMORA_IN_CHILD(new_window_requests());
}

// ---------------------------------------------------------------------------

void page_loads_eval_and_navigate() {
    private_environment();
    auto server = serve_files(pages_dir());
    auto loads = std::make_shared<Loads>();
    run_scenario(AppBuilder(), [&server, loads](const AppHandle& app) {
        auto window = WindowBuilder(app, "main", WindowUrl::external(server.url("/plain.html")))
                          .on_page_load(loads->handler())
                          .build();
        ASSERT_TRUE(window);
        ASSERT_TRUE(loads->finished(server.url("/plain.html")));

        auto result = std::make_shared<Inbox<platform::Result<std::string>>>();
        // Both evals are posted back to back and their results arrive in that order, JSON-encoded:
        // "plain 3" is the title plus 3.
        window->eval("document.title + ' ' + (1 + 2)", [result](platform::Result<std::string> r) { result->push(r); });
        window->eval("throw new Error('boom')", [result](platform::Result<std::string> r) { result->push(r); });
        ASSERT_TRUE(result->wait_for_count(2));
        EXPECT_EQ(result->items()[0], "\"plain 3\"");
        // A thrown error becomes a failed Result whose message carries the error's text.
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
        // The exact sequence: each page reports started then finished, and the evals themselves
        // add no load events.
        EXPECT_EQ(loads->seen.items(), expected);
    });
}

TEST(Window, PageLoadsAreReportedInOrderAroundEvalAndNavigate) {
    KELMORA_IN_CHILD(page_loads_eval_and_navigate());
}

// ---------------------------------------------------------------------------

void size_title_and_icon() {
    private_environment();
    auto server = serve_files(pages_dir());
    auto loads = std::make_shared<Loads>();
    Context context = test_context();
    // 2*2*4 bytes for an icon 2 wide and 2 high at four bytes a pixel; static, so the span handed
    // to the context never points at an array that has gone.
    static const std::uint8_t pixels[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 128};
    context.default_window_icon = {std::span<const std::uint8_t>(pixels), 2, 2};
    auto driver = [&server, loads](const AppHandle& app) {
        auto window = WindowBuilder(app, "main", WindowUrl::external(server.url("/plain.html")))
                          .title("Sized")
                          .inner_size({640, 480})
                          .min_inner_size({380, 300})
                          .on_page_load(loads->handler())
                          .build();
        ASSERT_TRUE(window);
        ASSERT_TRUE(loads->finished(server.url("/plain.html")));
        // Evaluates the page's inner size and waits for it; a failed eval reads as "?", which
        // matches no expected size.
        const auto inner = [&] {
            auto got = std::make_shared<Inbox<platform::Result<std::string>>>();
            window->eval("innerWidth + 'x' + innerHeight", [got](auto r) { got->push(r); });
            got->wait_for_count(1);
            return got->items()[0].value_or("?");
        };
        // The web view gets the inner size; the menu bar takes room of its own.
        EXPECT_TRUE(eventually([&] { return inner() == "\"640x480\""; })) << inner();

        struct Toplevel {
            std::string title;
            int icon_width = 0;
        };
        // The promise carries what the main thread finds back to the driver thread, which blocks
        // on it.
        auto seen = std::make_shared<std::promise<Toplevel>>();
        app.post([seen] {
            Toplevel t;
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* w = toplevels; w; w = w->next)
                if (GTK_IS_APPLICATION_WINDOW(w->data)) {
                    t.title = gtk_window_get_title(GTK_WINDOW(w->data));
                    // Asking for 10x10, below the 380x300 minimum, should leave the web view at
                    // the minimum, as the last check polls for.
                    gtk_window_resize(GTK_WINDOW(w->data), 10, 10); // below the minimum
                }
            g_list_free(toplevels);
            GList* icons = gtk_window_get_default_icon_list();
            // Only the first default icon's width is read; 2 matches the icon put in the context.
            if (icons) t.icon_width = gdk_pixbuf_get_width(GDK_PIXBUF(icons->data));
            g_list_free(icons);
            seen->set_value(t);
        });
        const Toplevel t = seen->get_future().get();
        EXPECT_EQ(t.title, "Sized");
        EXPECT_EQ(t.icon_width, 2);
        EXPECT_TRUE(eventually([&] { return inner() == "\"380x300\""; })) << inner();
    };
    run_scenario(AppBuilder(), driver, {}, std::move(context));
}

TEST(Window, InnerSizeMinimumTitleAndTheDefaultIcon) {
    KELMORA_IN_CHILD(size_title_and_icon());
}

// ---------------------------------------------------------------------------

void throttling_scenario() {
    private_environment();
    auto server = serve_files(pages_dir());
    auto reports = std::make_shared<Reports>();
    AppBuilder builder;
    builder.on_page_command(reports->handler());
    run_scenario(std::move(builder), [&server, reports](const AppHandle& app) {
        // Both windows are hidden and load the same page; only the first turns throttling off.
        ASSERT_TRUE(WindowBuilder(app, "full-rate", WindowUrl::external(server.url("/ticks.html")))
                        .visible(false)
                        .background_throttling(false)
                        .build());
        ASSERT_TRUE(
            WindowBuilder(app, "throttled", WindowUrl::external(server.url("/ticks.html"))).visible(false).build());
        // Each page reports "ticks" once, so two calls mean both windows are done.
        ASSERT_TRUE(reports->wait_for("ticks", 2));
        std::map<std::string, nlohmann::json> by_window;
        for (const auto& call : reports->calls.items())
            by_window[call.window_label] = std::get<nlohmann::json>(call.payload);
        EXPECT_EQ(by_window["full-rate"]["hidden"], true);
        EXPECT_EQ(by_window["throttled"]["hidden"], true);
        // 200 ticks at full rate; WebKit's throttling gives a handful.
        const int full = by_window["full-rate"]["ticks"], throttled = by_window["throttled"]["ticks"];
        EXPECT_GE(full, 100);
        // For example, full 200 against throttled 5 passes (200 > 20), while throttled 50 fails,
        // since 200 is not greater than 200.
        EXPECT_GT(full, 4 * throttled) << full << " against " << throttled;
    });
}

TEST(Window, WithBackgroundThrottlingOffAHiddenPageKeepsItsTimersAtFullRate) {
    KELMORA_IN_CHILD(throttling_scenario());
}

// ---------------------------------------------------------------------------

// A drag of one file, from a window of the test's own to the shell's window,
// made with the pointer as a user would (XTest, through xdotool).
void on_drag_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    // The URI list handed to the drop target; the test never creates this file and only compares
    // its path.
    const gchar* uris[] = {"file:///tmp/kelmora-dropped.txt", nullptr};
    gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

void drag_file_onto(const AppHandle& app, int x, int y) {
    // Puts a 100x100 source window at the screen origin, then drags from its middle (50,50) to
    // screen point x,y.
    auto placed = std::make_shared<std::promise<void>>();
    app.post([placed] {
        GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(source), "drag source");
        gtk_window_set_default_size(GTK_WINDOW(source), 100, 100);
        gtk_window_move(GTK_WINDOW(source), 0, 0);
        GtkWidget* box = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(source), box);
        // text/uri-list is offered, so on_drag_get is asked for the file's URI when the drop
        // happens.
        GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
        g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_get), nullptr);
        gtk_widget_show_all(source);
        placed->set_value();
    });
    // Waits until the main thread has built and shown the source window before driving the
    // pointer.
    placed->get_future().wait();
    // Then waits until X reports it visible under its exact title, since showing is not immediate.
    EXPECT_TRUE(eventually([] { return xdotool({"search", "--onlyvisible", "--name", "^drag source$"}); }));
    const std::string to_x = std::to_string(x), to_y = std::to_string(y);
    // The press followed by a small move to 60,60 starts the drag; the target point is visited
    // twice with pauses so the drop site sees motion before the release.
    EXPECT_TRUE(xdotool({"mousemove", "50",        "50", "sleep", "0.2",   "mousedown", "1",       "sleep", "0.2",
                         "mousemove", "60",        "60", "sleep", "0.2",   "mousemove", to_x,      to_y,    "sleep",
                         "0.3",       "mousemove", to_x, to_y,    "sleep", "0.3",       "mouseup", "1"}));
}

void file_drop_scenario(bool taken_by_shell) {
    private_environment();
    private_display();
    auto server = serve_files(pages_dir());
    auto loads = std::make_shared<Loads>();
    auto dropped = std::make_shared<Inbox<std::vector<std::string>>>();
    run_scenario(AppBuilder(), [&server, loads, dropped, taken_by_shell](const AppHandle& app) {
        auto window = WindowBuilder(app, "main", WindowUrl::external(server.url("/drop.html")))
                          .file_drop(taken_by_shell)
                          .inner_size({400, 300})
                          .on_page_load(loads->handler())
                          .on_window_event([dropped](const Window&, WindowEvent& e) {
                              if (e.kind() == WindowEvent::Kind::files_dropped) dropped->push(e.paths());
                          })
                          .build();
        ASSERT_TRUE(window);
        ASSERT_TRUE(loads->finished(server.url("/drop.html")));
        // The shell's window moves to x=300, so with a 400x300 inner size the point 500,200 lies
        // in its web view and clear of the 100x100 source window at the origin.
        app.post([] {
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* w = toplevels; w; w = w->next)
                if (GTK_IS_APPLICATION_WINDOW(w->data)) gtk_window_move(GTK_WINDOW(w->data), 300, 0);
            g_list_free(toplevels);
        });
        drag_file_onto(app, 500, 200);
        const auto page_saw = [&] {
            auto got = std::make_shared<Inbox<platform::Result<std::string>>>();
            window->eval("window.dropped || ''", [got](auto r) { got->push(r); });
            got->wait_for_count(1);
            return got->items()[0].value_or("?");
        };
        // With file_drop on, the shell takes the drop as a files_dropped event and the page's
        // window.dropped stays unset, reading ""; with it off, only the page sees it.
        if (taken_by_shell) {
            ASSERT_TRUE(dropped->wait_for_count(1, 10s));
            EXPECT_EQ(dropped->items()[0], (std::vector<std::string>{"/tmp/kelmora-dropped.txt"}));
            EXPECT_EQ(page_saw(), "\"\"");
        } else {
            EXPECT_TRUE(eventually([&] { return page_saw() == "\"drop\""; })) << page_saw();
            EXPECT_TRUE(dropped->items().empty());
        }
    });
}

TEST(Window, WithTheShellsFileDropOnADroppedFileIsAWindowEventAndNotThePages) {
    KELMORA_IN_CHILD(file_drop_scenario(true));
}

TEST(Window, WithTheShellsFileDropOffTheDropReachesThePage) {
    KELMORA_IN_CHILD(file_drop_scenario(false));
}

// ---------------------------------------------------------------------------

// Loads `page` from a server with the given certificate and tells whether the
// page itself arrived (its title reads "served").
void trust_scenario(Certificate cert, bool expect_served) {
    private_environment();
    // The two trust tests differ only in the certificate this server presents.
    auto server = serve_files(pages_dir(), cert);
    auto loads = std::make_shared<Loads>();
    run_scenario(AppBuilder(), [&server, loads, expect_served](const AppHandle& app) {
        auto window = WindowBuilder(app, "main", WindowUrl::external(server.url("/title.html")))
                          .on_page_load(loads->handler())
                          .build();
        ASSERT_TRUE(window);
        // Any finished event is awaited, whatever its URL, so the wait ends whether or not the
        // page itself arrived.
        ASSERT_TRUE(loads->seen.wait([](const auto& items) {
            return std::ranges::any_of(items, [](const Load& l) { return l.event == PageLoad::finished; });
        }));
        auto title = std::make_shared<Inbox<platform::Result<std::string>>>();
        window->eval("document.title", [title](platform::Result<std::string> r) { title->push(r); });
        ASSERT_TRUE(title->wait_for_count(1));
        // Checks whether the title equals "served" against the expectation; a failed eval prints
        // "(error)".
        EXPECT_EQ(title->items()[0] == "\"served\"", expect_served) << title->items()[0].value_or("(error)");
    });
}

TEST(Window, TheTestAuthorityIsTrustedBesideTheSystemStore) {
    KELMORA_IN_CHILD(trust_scenario(Certificate::trusted, true));
}

TEST(Window, ACertificateNoAuthoritySignedIsStillRefused) {
    KELMORA_IN_CHILD(trust_scenario(Certificate::untrusted, false));
}

} // namespace
} // namespace kelmora::test
