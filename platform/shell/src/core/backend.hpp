#pragma once
// What the shell asks of a toolkit. Everything else (the application's state,
// plugins, run events, page-command routing and the access gate, clean-ups,
// window settings and the window registry) lives in the toolkit-free core;
// a backend only translates between these calls and its toolkit's objects,
// and reports what happens to the application state (detail::AppState), on
// the main thread.
//
// Threads: post() on any thread; everything else on the main thread. An
// operation on a window id the backend no longer knows does nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "platform/shell/menu.hpp"
#include "platform/shell/window.hpp"

namespace platform::shell::detail {
struct AppState;
}

namespace platform::shell::core {

struct UserScript {
    std::string source;
    bool all_frames = false; // else the main frame only; always at document start
};

// One window with its web view, as the core has settled it.
struct WindowPlan {
    std::uint64_t id = 0;
    std::string title;
    std::string address; // loaded once the window is made
    Size inner_size;
    std::optional<Size> min_inner_size;
    bool visible = true; // shown and focused once made
    bool file_drop = true;
    bool background_throttling = true;
    std::optional<std::chrono::milliseconds> commit_limit; // see WindowBuilder::commit_limit
    std::vector<UserScript> scripts;                       // after the page-command channel's own, in order
};

class Backend {
  public:
    virtual ~Backend() = default;

    // The toolkit, the asset scheme (its requests go to
    // AppState::asset_request), the page-command message handler (its
    // messages go to AppState::page_message), the platform's own menu items
    // and the end of the process on a termination signal. Fails when the
    // toolkit cannot start (no display).
    virtual Status start(detail::AppState& app) = 0;
    // The loop, until quit(); AppState::activate is called from it.
    virtual void run() = 0;
    virtual void quit() = 0;
    // Runs `job` on the main thread, after what was posted before.
    virtual void post(std::function<void()> job) = 0;

    // A window and its web view, with the page-command channel's scripts, the
    // plan's user scripts and the message handler; then loads its address.
    virtual void create_window(const WindowPlan& plan) = 0;
    virtual void show(std::uint64_t id) = 0;
    virtual void hide(std::uint64_t id) = 0;
    virtual void unminimize(std::uint64_t id) = 0;
    virtual void focus(std::uint64_t id) = 0;   // raises, shows and focuses
    virtual void close(std::uint64_t id) = 0;   // as the close button: AppState::close_requested decides
    virtual void destroy(std::uint64_t id) = 0; // AppState::window_destroyed follows
    // The completion value as JSON text, or the script's error; `done` may be
    // empty.
    virtual void eval(std::uint64_t id, const std::string& script, std::function<void(Result<std::string>)> done) = 0;
    virtual void navigate(std::uint64_t id, const std::string& url) = 0;
    virtual bool is_visible(std::uint64_t id) = 0; // shown, minimised or not
    virtual bool is_focused(std::uint64_t id) = 0;
    virtual std::string url(std::uint64_t id) = 0;

    // Replaces the application menu; the core has checked every item. The
    // backend reports a submenu that opens to AppState::menu_opening.
    virtual void set_menu(const MenuBar& bar) = 0;
    // The mark of the installed bar's check items with `id`.
    virtual void set_checked(const std::string& id, bool checked) = 0;
};

} // namespace platform::shell::core
