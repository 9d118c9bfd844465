// Windows in the core, with a backend that records instead of a toolkit: what
// a window builder settles, the registry of labels, the operations that reach
// the backend, and the exit request once the last window is gone.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "recording_backend.hpp"

namespace platform::shell {
namespace {

using test::RecordingBackend;

// Pairs the built App with the backend pointer read from RecordingBackend::last right after that
// build.
struct Built {
    App app;
    RecordingBackend* backend;
};

Built build_app() {
    auto made = AppBuilder().build(Context{});
    // EXPECT_TRUE rather than ASSERT_TRUE, since gtest's ASSERT macros only work in functions that
    // return void.
    EXPECT_TRUE(made) << made.error().message;
    return {std::move(*made), RecordingBackend::last};
}

TEST(Registry, TheBuildStartsTheBackendAndInstallsTheStandardMenu) {
    auto built = build_app();
    // The build records exactly two calls, in order: start, then set_menu with the standard bar's
    // six submenus.
    EXPECT_EQ(built.backend->calls, (std::vector<std::string>{"start", "set_menu 6"}));
}

TEST(Registry, ABuilderHandsTheBackendItsSettledWindow) {
    auto built = build_app();
    // The three initialization scripts are given in the order one, two, three, with only the
    // second marked for all frames.
    auto window = WindowBuilder(built.app.handle(), "main", WindowUrl::app("/index.html"))
                      .title("Kelmora")
                      .inner_size({1200, 800})
                      .min_inner_size({400, 300})
                      .visible(false)
                      .file_drop(false)
                      .background_throttling(false)
                      .initialization_script("one")
                      .initialization_script_for_all_frames("two")
                      .initialization_script("three")
                      .build();
    ASSERT_TRUE(window) << window.error().message;
    ASSERT_EQ(built.backend->made.size(), 1u);
    // A copy: building the next window below grows the backend's list.
    const auto plan = built.backend->made[0];
    // The asset path /index.html settles to the bare asset origin, as core::first_address maps it
    // in the rules tests.
    EXPECT_EQ(plan.address, "kelmora://localhost/");
    EXPECT_EQ(plan.title, "Kelmora");
    EXPECT_EQ(plan.inner_size.width, 1200);
    ASSERT_TRUE(plan.min_inner_size);
    EXPECT_EQ(plan.min_inner_size->height, 300);
    EXPECT_FALSE(plan.visible);
    EXPECT_FALSE(plan.file_drop);
    EXPECT_FALSE(plan.background_throttling);
    // Scripts keep their call order and each keeps its own all-frames flag, so index 1 is two (all
    // frames) and index 2 is three (top frame only).
    ASSERT_EQ(plan.scripts.size(), 3u);
    EXPECT_EQ(plan.scripts[1].source, "two");
    EXPECT_TRUE(plan.scripts[1].all_frames);
    EXPECT_FALSE(plan.scripts[2].all_frames);

    auto outside = WindowBuilder(built.app.handle(), "extra-1", WindowUrl::external("https://a.example/x")).build();
    ASSERT_TRUE(outside);
    EXPECT_EQ(built.backend->made[1].address, "https://a.example/x");
    // A second window gets a new id, and its outside address is handed over unchanged.
    EXPECT_NE(built.backend->made[1].id, plan.id);
}

TEST(Registry, LabelsAreCheckedAndUniqueAndFoundByName) {
    auto built = build_app();
    const auto handle = built.app.handle();
    ASSERT_TRUE(WindowBuilder(handle, "main", WindowUrl::app("")).build());
    // Refused in turn: the empty label, one with a space, one with a byte outside ASCII, and a
    // second main, since main is already taken.
    for (const char* label : {"", "main window", "m\xc3\xa4in", "main"}) {
        auto refused = WindowBuilder(handle, label, WindowUrl::app("")).build();
        EXPECT_FALSE(refused) << label;
    }
    // Hyphen, slash, colon and underscore are all allowed in a label.
    ASSERT_TRUE(WindowBuilder(handle, "extra-1/a:b_c", WindowUrl::app("")).build());
    EXPECT_EQ(built.backend->made.size(), 2u);
    ASSERT_TRUE(handle.window("extra-1/a:b_c"));
    // Lookup is by the whole label: extra is not a match for extra-1/a:b_c.
    EXPECT_FALSE(handle.window("extra"));
    std::vector<std::string> labels;
    for (const auto& w : handle.windows())
        labels.push_back(w.label());
    // windows() lists the registry in the order the windows were built.
    EXPECT_EQ(labels, (std::vector<std::string>{"main", "extra-1/a:b_c"}));
}

TEST(Registry, OperationsReachTheBackendUntilTheWindowIsGone) {
    auto built = build_app();
    auto& backend = *built.backend;
    std::vector<RunEvent::Kind> events;
    // Recording and preventing every run event keeps the test process alive through the exit
    // request checked at the end.
    backend.app->run_handler = [&events](const AppHandle&, RunEvent& e) {
        events.push_back(e.kind());
        e.prevent_exit(); // the process would end here
    };
    int closes_asked = 0;
    bool keep = true;
    auto window = WindowBuilder(built.app.handle(), "main", WindowUrl::app(""))
                      .on_window_event([&](const Window&, WindowEvent& e) {
                          if (e.kind() != WindowEvent::Kind::close_requested) return;
                          ++closes_asked;
                          if (keep) e.prevent_close();
                      })
                      .build();
    ASSERT_TRUE(window);
    const std::string id = std::to_string(backend.made[0].id);
    // Clears the build's create call, so the expectation below sees only the five operations.
    backend.calls.clear();

    window->show();
    window->hide();
    window->set_focus();
    window->navigate("https://a.example/");
    window->eval("1");
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"show " + id, "hide " + id, "focus " + id,
                                                       "navigate https://a.example/ " + id, "eval 1 " + id}));
    // The recording backend answers every visibility query with true.
    EXPECT_EQ(window->is_visible(), Result<bool>(true));

    // The close button asks the handlers first.
    backend.calls.clear();
    // Plays the close button: the handler is asked first, prevents the close, and so nothing
    // reaches the backend.
    backend.app->close_requested(backend.made[0].id);
    EXPECT_EQ(closes_asked, 1);
    EXPECT_TRUE(backend.calls.empty());
    keep = false;
    backend.app->close_requested(backend.made[0].id);
    // With keep false the close goes ahead: the core asks the backend to destroy, and
    // RecordingBackend::destroy reports back to the core that the window is gone.
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"destroy " + id}));

    // Gone: nothing reaches the backend, queries fail, and with no window
    // left the exit is requested.
    backend.calls.clear();
    window->show();
    // The callback still gets an answer, an error, rather than being left uncalled.
    window->eval("2", [](Result<std::string> r) { EXPECT_FALSE(r); });
    EXPECT_TRUE(backend.calls.empty());
    EXPECT_FALSE(window->is_visible());
    EXPECT_FALSE(built.app.handle().window("main"));
    // The exit request is posted rather than raised at once, so no run event exists until the
    // posted jobs run.
    EXPECT_TRUE(events.empty());
    backend.run_posted();
    EXPECT_EQ(events, std::vector<RunEvent::Kind>{RunEvent::Kind::exit_requested});
}

// ---------------------------------------------------------------------------

// What the backend reports of the user's presses decides which new-window
// requests reach the handler, and which navigations may use a press.
TEST(Registry, APressAdmitsOneNewWindowOrOneGestureNavigationOfItsOwnWindow) {
    // The handlers are shared_ptr captures so they still point at live vectors from inside each
    // window's callbacks.
    auto built = build_app();
    auto wanted = std::make_shared<std::vector<std::string>>();
    auto users = std::make_shared<std::vector<bool>>();
    const auto build = [&](const std::string& label) {
        auto window = WindowBuilder(built.app.handle(), label, WindowUrl::app("index.html"))
                          .on_new_window([wanted](std::string_view url) { wanted->emplace_back(url); })
                          .on_navigation([users](std::string_view, UserActivation& user) {
                              users->push_back(user.consume());
                              return false;
                          })
                          .build();
        EXPECT_TRUE(window) << label;
        return built.backend->made.back().id;
    };
    const std::uint64_t main = build("main"), other = build("extra-1");
    detail::AppState& app = *built.backend->app;

    // No press yet, so this request never reaches the handler.
    app.new_window_asked(main, "/no-press");
    app.user_pressed(main);
    // A press counts only for the window it happened in: the press in main does not admit a
    // request from extra-1.
    app.new_window_asked(other, "/pressed-elsewhere");
    app.new_window_asked(main, "/first");
    // The press in main was used up by /first, so /second is refused.
    app.new_window_asked(main, "/second");
    EXPECT_EQ(*wanted, (std::vector<std::string>{"/first"}));

    // A navigation no user event started leaves the press to a later one.
    app.user_pressed(main);
    // Traced: the untriggered navigation finds the press but must not use it (consume gives
    // false), the click takes it (true), and again finds none (false); the handler returns false,
    // so all three are refused.
    EXPECT_FALSE(app.navigation_allowed(main, "https://a.example/timer", false));
    EXPECT_FALSE(app.navigation_allowed(main, "https://a.example/click", true));
    EXPECT_FALSE(app.navigation_allowed(main, "https://a.example/again", true));
    EXPECT_EQ(*users, (std::vector<bool>{false, true, false}));

    // Gone windows take presses and requests without effect.
    app.user_pressed(999);
    app.new_window_asked(999, "/gone");
    EXPECT_EQ(wanted->size(), 1u);
}

} // namespace
} // namespace platform::shell
