#pragma once
// Windows holding a web view: the builder and the handle.
//
// Threads: a WindowBuilder is filled on any thread; build() may be called on
// any thread and, off the main thread, waits for the main thread to build.
// Window operations may be called on any thread: they are posted to the main
// thread and carried out there in the order posted (at once when the caller is
// the main thread), fire-and-forget; an operation on a window that is gone
// does nothing. The two queries and url() wait for the main thread's answer.
// Every handler is called on the main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace platform::shell {

namespace detail {
struct AppState;
}
namespace core {
class Backend;
}

class AppHandle;
class Window;

// A window's first address: an asset path of the shell's asset scheme
// ("index.html" is the scheme's root), or an outside URL taken as it is.
struct WindowUrl {
    enum class Kind { app, external };
    Kind kind = Kind::app;
    std::string value;

    static WindowUrl app(std::string asset_path) { return {Kind::app, std::move(asset_path)}; }
    static WindowUrl external(std::string url) { return {Kind::external, std::move(url)}; }
};

// Logical units (points); the toolkit scales them for the screen.
struct Size {
    double width = 0;
    double height = 0;
};

enum class PageLoad {
    started,  // reported when the new page's load commits
    finished, // also after a failed load
};

// Whether the user started what a page asks for: a real key press or mouse
// click in the window a moment ago that no other request has used. Using it
// up makes one click start one thing.
class UserActivation {
  public:
    UserActivation() = default;
    explicit UserActivation(std::function<bool()> take) : take_(std::move(take)) {}
    // True, once, when the user started it.
    bool consume() { return take_ && take_(); }

  private:
    std::function<bool()> take_;
};

// Asked before every navigation of the top-level page and of inner frames
// alike, with the address about to be loaded: true lets it go on. `user`
// answers for a navigation the page made while it handled the user's click
// or key; any other navigation has none to use.
using NavigationHandler = std::function<bool(std::string_view url, UserActivation& user)>;
// A page asked for a new window (a script, a link with a target, a middle
// click, the context menu's "open in new window") while the user's last click
// or key was fresh; the request used it up. A request that no user action
// started is refused before it gets here, as a browser's pop-up blocker does.
// The web view never opens one itself.
using NewWindowHandler = std::function<void(std::string_view url)>;
using PageLoadHandler = std::function<void(const Window&, PageLoad, std::string_view url)>;
// The top-level page's load at `url` failed (no connection, a name or TLS
// failure, an answer cut off); a load that was stopped (by a newer one, a
// refused redirect, an answer saved as a download) is no failure. True when
// the handler has taken care of the window: the web view then shows no error
// page of its own.
using LoadFailedHandler = std::function<bool(const Window&, std::string_view url)>;
// A page of the window, showing `page_url`, started a download of
// `download_url`: true lets it go on. It is then saved in the user's download
// folder under the name the page suggests, never over a file already there
// and under a temporary name until it is complete. Without a handler every
// download is cancelled.
using DownloadHandler = std::function<bool(std::string_view page_url, std::string_view download_url)>;

class WindowEvent {
  public:
    enum class Kind {
        close_requested, // the close button or Close Window; can be prevented
        destroyed,
        files_dropped, // with the shell's file drop on: the dropped files' paths
    };

    explicit WindowEvent(Kind kind, std::vector<std::string> paths = {}) : kind_(kind), paths_(std::move(paths)) {}
    Kind kind() const { return kind_; }
    const std::vector<std::string>& paths() const { return paths_; }
    // close_requested only: the window stays.
    void prevent_close() { prevented_ = true; }
    bool close_prevented() const { return prevented_; }

  private:
    Kind kind_;
    std::vector<std::string> paths_;
    bool prevented_ = false;
};

using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;

class WindowBuilder {
  public:
    // Labels are non-empty and use letters, digits, "-", "/", ":" and "_".
    WindowBuilder(AppHandle app, std::string label, WindowUrl url);
    ~WindowBuilder();
    WindowBuilder(WindowBuilder&&) noexcept;
    WindowBuilder& operator=(WindowBuilder&&) noexcept;

    WindowBuilder& title(std::string title);
    WindowBuilder& inner_size(Size size);     // the web view's area; default 800 x 600
    WindowBuilder& min_inner_size(Size size); // default none
    WindowBuilder& visible(bool visible);     // default true: shown and focused when built
    // On (the default), files dropped on the window are taken by the shell
    // and reported as a files_dropped window event, never to the page; off,
    // drags and drops reach the page as ordinary HTML drag and drop.
    WindowBuilder& file_drop(bool enabled);
    // On (the default), the web view slows a hidden page's timers as it
    // usually does; off, the page keeps running at full rate while hidden,
    // minimised or covered.
    WindowBuilder& background_throttling(bool enabled);
    // Run in the main frame of every page, before the page's own scripts;
    // added in order.
    WindowBuilder& initialization_script(std::string script);
    // The same in every frame, inner frames included; in the order added
    // among all initialization scripts.
    WindowBuilder& initialization_script_for_all_frames(std::string script);
    WindowBuilder& on_navigation(NavigationHandler handler);
    WindowBuilder& on_new_window(NewWindowHandler handler);
    WindowBuilder& on_page_load(PageLoadHandler handler);
    WindowBuilder& on_load_failed(LoadFailedHandler handler);
    // A top-level load that has not committed within `limit` (a server that
    // never answers, or answers with a download) is stopped and reported to
    // the load-failed handler as failed, with the address it was loading.
    // Default: no limit; such a load then leaves the page as it was.
    WindowBuilder& commit_limit(std::chrono::milliseconds limit);
    WindowBuilder& on_download(DownloadHandler handler);
    WindowBuilder& on_window_event(WindowEventHandler handler);

    // Uses the builder up. Fails when the label is taken or invalid, or the
    // application is ending.
    Result<Window> build();

    struct Settings;

  private:
    std::unique_ptr<Settings> settings_;
};

class Window {
  public:
    const std::string& label() const { return label_; }
    // The application the window belongs to.
    AppHandle app() const;

    void show() const;
    void hide() const;
    void unminimize() const;
    void set_focus() const; // raises, shows and focuses
    // Asks to close, as the close button does: the window-event handlers may
    // prevent it; otherwise the window is destroyed.
    void close() const;
    void destroy() const;
    void eval(std::string script) const;
    // The script's completion value as JSON text, or its error, given on the
    // main thread.
    void eval(std::string script, std::function<void(Result<std::string>)> done) const;
    void navigate(std::string url) const;
    void on_window_event(WindowEventHandler handler) const;

    // Shown, minimised or not: a minimised window waits in the task bar, where
    // the user still sees it. Fails when the window is gone.
    Result<bool> is_visible() const;
    Result<bool> is_focused() const;
    // The web view's current address.
    Result<std::string> url() const;

    friend bool operator==(const Window& a, const Window& b) { return a.id_ == b.id_; }

  private:
    friend struct detail::AppState;
    friend class AppHandle;
    Window(std::shared_ptr<detail::AppState> state, std::string label, std::uint64_t id)
        : state_(std::move(state)), label_(std::move(label)), id_(id) {}

    std::shared_ptr<detail::AppState> state_;
    std::string label_;
    std::uint64_t id_;
};

} // namespace platform::shell
