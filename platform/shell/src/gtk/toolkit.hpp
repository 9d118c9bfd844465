#pragma once
// The GTK and WebKitGTK backend: the toolkit's objects (the GTK application,
// the web context, the menu model, each window with its web view) and the
// translation between them and the application state.
//
// Threads: the main thread only, except post().

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/app_state.hpp"
#include "core/backend.hpp"
#include "core/rendering.hpp"

namespace platform::shell::gtk {

struct Toolkit;

// One window with its web view. Lives from create_window until the window's
// destroy signal; every signal handler that points at it is disconnected then.
struct NativeWindow {
    NativeWindow() = default;
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;
    ~NativeWindow() {
        if (commit_timer) g_source_remove(commit_timer);
    }

    Toolkit* toolkit = nullptr;
    std::uint64_t id = 0;
    GtkWidget* window = nullptr; // GTK owns toplevels until they are destroyed
    GtkWidget* menubar = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;

    bool file_drop = true;
    bool taking_drop = false;

    std::optional<std::chrono::milliseconds> commit_limit;
    guint commit_timer = 0; // armed while a top-level load has not committed

    bool fullscreen = false;
    bool maximized = false;
};

struct Toolkit final : core::Backend {
    ~Toolkit() override;

    detail::AppState* app = nullptr; // set by start(); it owns the toolkit
    GtkApplication* gtk_app = nullptr;
    WebKitWebContext* web_context = nullptr;
    core::Compositing compositing = core::Compositing::accelerated;
    GMenu* menu_model = nullptr;
    std::unordered_map<std::uint64_t, std::unique_ptr<NativeWindow>> windows;
    std::vector<std::string> item_actions; // the actions of the installed bar's own items
    // The installed bar's check items: the program's id and the action name.
    std::vector<std::pair<std::string, std::string>> check_items;
    std::vector<guint> signal_sources;

    NativeWindow* window(std::uint64_t id);
    NativeWindow* window_of(GtkWindow* window);
    NativeWindow* window_of(WebKitWebView* view);
    NativeWindow* focused();

    // core::Backend
    Status start(detail::AppState& state) override;
    void run() override;
    void quit() override;
    void post(std::function<void()> job) override;
    void create_window(const core::WindowPlan& plan) override;
    void show(std::uint64_t id) override;
    void hide(std::uint64_t id) override;
    void unminimize(std::uint64_t id) override;
    void focus(std::uint64_t id) override;
    void close(std::uint64_t id) override;
    void destroy(std::uint64_t id) override;
    void eval(std::uint64_t id, const std::string& script, std::function<void(Result<std::string>)> done) override;
    void navigate(std::uint64_t id, const std::string& url) override;
    bool is_visible(std::uint64_t id) override;
    bool is_focused(std::uint64_t id) override;
    std::string url(std::uint64_t id) override;
    void set_menu(const MenuBar& bar) override;
    void set_checked(const std::string& id, bool checked) override;

    // Parts of start().
    Status make_web_context();
    void watch_downloads();
    void add_platform_actions();

    // Windows.
    void setup_channel(NativeWindow& native);
    void hold_context_menu(NativeWindow& native);
    void window_destroyed(NativeWindow* native);
};

} // namespace platform::shell::gtk
