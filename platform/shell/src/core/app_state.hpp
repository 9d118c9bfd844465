#pragma once
// The running application's state behind AppHandle and Window, without a
// toolkit: managed state, plugins, handlers, the window registry, the main
// queue and clean-ups. The backend it owns does what needs the toolkit and
// reports back through the members under "what the backend reports".
//
// Threads: fields marked "main thread" are touched on the main thread only;
// the window table and the clean-up list have locks of their own; the rest is
// set during the build and read-only afterwards.

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/activation.hpp"
#include "core/backend.hpp"
#include "core/line_limit.hpp"
#include "core/main_queue.hpp"
#include "platform/shell/app.hpp"

namespace platform::shell::detail {

// The program's handlers of one window.
struct WindowHandlers {
    NavigationHandler navigation;
    NewWindowHandler new_window;
    PageLoadHandler page_load;
    LoadFailedHandler load_failed;
    DownloadHandler download;
    std::vector<WindowEventHandler> event_handlers;
};

// The core's record of one window.
struct WindowEntry {
    std::uint64_t id = 0;
    std::string label;
    WindowHandlers handlers;
    core::Activation activation;
};

// Answers one page command on the main thread with the text for the isolated
// world; "" leaves the page's promise unsettled.
using PageReply = std::function<void(const std::string& text)>;

struct AppState : std::enable_shared_from_this<AppState> {
    AppState(Context ctx, std::unique_ptr<core::Backend> toolkit);
    ~AppState();

    // --- set during the build, then read-only ---
    Context context;
    std::thread::id main_thread;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    std::vector<Plugin> plugins;
    PageCommandHandler page_command;
    std::vector<MenuEventHandler> menu_listeners;
    std::vector<MenuOpeningHandler> menu_opening_listeners;
    SetupHook setup;
    std::string invoke_key;
    const std::unique_ptr<core::Backend> backend;

    // --- main thread ---
    RunEventHandler run_handler;
    std::unordered_map<std::uint64_t, WindowEntry> entries;
    std::uint64_t next_window_id = 1;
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
    Window window_handle(const WindowEntry& entry) { return Window(shared_from_this(), entry.label, entry.id); }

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

    WindowEntry* entry(std::uint64_t id);

    // Lifecycle, main thread.
    void deliver(RunEvent& event);
    void request_exit(std::optional<int> code);
    [[noreturn]] void finish(int code);
    [[noreturn]] void restart_now();
    void run_cleanups();
    // Starts the program again from the bundle's place; the exit status the
    // old process ends with: 0, or 1 with the reason on standard error when
    // nothing could be started.
    int start_again();

    // Windows and menus, main thread.
    Result<Window> build_window(WindowBuilder::Settings settings);
    Status install_menu(const MenuBar& bar);

    // --- what the backend reports, main thread ---
    void activate(); // the loop started, or the program was activated again
    // Asset-scheme requests: `respond` is called once, on the main thread,
    // unless the process ends first.
    void asset_request(std::string_view uri, std::function<void(AssetResponse)> respond);
    // A message the isolated world of window `id` posted.
    void page_message(std::uint64_t id, std::string_view text, PageReply reply);
    // Pages decide how many commands without the key they send: the lines
    // about them are limited, and the count of those left out is told.
    void log_dropped(const std::string& command, const std::string& label, const std::string& reason);
    void summarise_dropped();
    core::LineLimit dropped_lines; // main thread
    // A real key press or mouse click in the window: the user's own, never
    // one a page or another program made up.
    void user_pressed(std::uint64_t id);
    // `gesture`: the page made it while it handled an event of the user's;
    // only such a navigation may use the window's activation.
    bool navigation_allowed(std::uint64_t id, const std::string& url, bool gesture);
    // Refused unless the window's activation is fresh; uses it up.
    void new_window_asked(std::uint64_t id, const std::string& url);
    void page_loaded(std::uint64_t id, PageLoad load, const std::string& url);
    bool load_failed(std::uint64_t id, const std::string& url); // true: handled
    bool download_allowed(std::uint64_t id, const std::string& page_url, const std::string& url);
    void close_requested(std::uint64_t id);
    void files_dropped(std::uint64_t id, std::vector<std::string> paths);
    void window_destroyed(std::uint64_t id);
    void menu_item_chosen(const std::string& id);
    void menu_opening();

  private:
    void call_window_handlers(std::uint64_t id, WindowEvent& event);
};

} // namespace platform::shell::detail

namespace platform::shell {

// What a WindowBuilder collects.
struct WindowBuilder::Settings {
    std::shared_ptr<detail::AppState> app;
    std::string label;
    WindowUrl url;
    std::string title;
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    bool visible = true;
    bool file_drop = true;
    bool background_throttling = true;
    std::optional<std::chrono::milliseconds> commit_limit;
    std::vector<core::UserScript> initialization_scripts;
    detail::WindowHandlers handlers;
};

} // namespace platform::shell
