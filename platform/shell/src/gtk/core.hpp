#pragma once
// The running application's state behind AppHandle and Window, for the GTK
// and WebKitGTK backend.
//
// Threads: fields marked "main thread" are touched on the main thread only;
// the window table and the clean-up list have locks of their own; the rest is
// set during the build and read-only afterwards.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/main_queue.hpp"
#include "core/rendering.hpp"
#include "platform/shell/app.hpp"

namespace platform::shell::detail {

struct Core;

// One window with its web view. Lives from the build until the window's
// destroy signal; every signal handler that points at it is disconnected then.
struct WindowRecord {
    Core* core = nullptr;
    std::uint64_t id = 0;
    std::string label;
    GtkWidget* window = nullptr; // GTK owns toplevels until they are destroyed
    GtkWidget* menubar = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;

    NavigationHandler navigation;
    NewWindowHandler new_window;
    PageLoadHandler page_load;
    LoadFailedHandler load_failed;
    DownloadHandler download;
    std::vector<WindowEventHandler> event_handlers;
    bool file_drop = true;
    bool taking_drop = false;

    bool iconified = false;
    bool fullscreen = false;
    bool maximized = false;
};

struct Core : std::enable_shared_from_this<Core> {
    explicit Core(Context ctx);

    // --- set during the build, then read-only ---
    Context context;
    std::thread::id main_thread;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    std::vector<Plugin> plugins;
    PageCommandHandler page_command;
    std::vector<MenuEventHandler> menu_listeners;
    SetupHook setup;
    std::string invoke_key;
    GtkApplication* gtk_app = nullptr;
    WebKitWebContext* web_context = nullptr;
    core::Compositing compositing = core::Compositing::accelerated;
    GMenu* menu_model = nullptr;

    // --- main thread ---
    RunEventHandler run_handler;
    std::unordered_map<std::uint64_t, std::unique_ptr<WindowRecord>> records;
    std::uint64_t next_window_id = 1;
    std::vector<std::string> item_actions; // the actions of the installed bar's own items
    bool activated = false;
    std::optional<Error> setup_error;

    core::MainQueue queue;

    // Labels and ids in build order, for lookups from any thread.
    mutable std::mutex table_mutex;
    std::vector<std::pair<std::string, std::uint64_t>> table;

    std::mutex cleanup_mutex;
    std::vector<std::function<void()>> cleanups;
    std::atomic<bool> ending{false};

    AppHandle handle() { return AppHandle(shared_from_this()); }
    Window window_handle(const WindowRecord& record) { return Window(shared_from_this(), record.label, record.id); }

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
    // At once on the main thread, otherwise queued.
    void run_on_main(std::function<void()> job);

    // Runs `fn` on the main thread and waits for its value; `if_gone` when
    // the job never runs because the process is ending.
    template <class R> R call_on_main(std::function<R()> fn, R if_gone) {
        if (on_main_thread()) return fn();
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        if (!queue.post([promise, fn = std::move(fn)] { promise->set_value(fn()); })) return if_gone;
        try {
            return future.get();
        } catch (const std::future_error&) {
            return if_gone; // dropped unrun: the promise broke
        }
    }

    WindowRecord* record(std::uint64_t id);
    WindowRecord* record_of(GtkWindow* window);
    WindowRecord* focused_record();

    // Lifecycle, main thread.
    void deliver(RunEvent& event);
    void request_exit(std::optional<int> code);
    [[noreturn]] void finish(int code);
    [[noreturn]] void restart_now();
    void run_cleanups();
    void start_again();

    // Windows, main thread.
    Result<Window> build_window(WindowBuilder::Settings settings);
    void window_destroyed(WindowRecord* record);

    // Menus, main thread.
    void add_platform_actions();
    Status install_menu(const MenuBar& bar);
    void menu_item_chosen(const std::string& id);

    // The web context with the asset scheme and the pages' downloads, main thread.
    Status make_web_context();
    void watch_downloads();
    void setup_channel(WindowRecord& record);
};

} // namespace platform::shell::detail

namespace platform::shell {

// What a WindowBuilder collects.
struct WindowBuilder::Settings {
    std::shared_ptr<detail::Core> core;
    std::string label;
    WindowUrl url;
    std::string title;
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    bool visible = true;
    bool file_drop = true;
    bool background_throttling = true;
    struct InitializationScript {
        std::string source;
        bool all_frames = false;
    };
    std::vector<InitializationScript> initialization_scripts;
    NavigationHandler navigation;
    NewWindowHandler new_window;
    PageLoadHandler page_load;
    LoadFailedHandler load_failed;
    DownloadHandler download;
    std::vector<WindowEventHandler> event_handlers;
};

} // namespace platform::shell
