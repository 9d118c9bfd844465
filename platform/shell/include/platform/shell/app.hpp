#pragma once
// The application shell: the app builder, the built application, and the app
// handle through which the program reaches managed state, windows, menus, the
// main thread and the end of the process.
//
// Threads:
// - AppBuilder, its build() and App::run(): the main thread. The thread that
//   builds the application is the main thread from then on; GTK and WebKit
//   are touched there only.
// - AppHandle: every member may be called from any thread. Work for the main
//   thread is posted and carried out there in the order posted, at once when
//   the caller already is the main thread.
// - Plugin initialisation, the setup hook, run events, menu events and menu
//   openings, the access
//   gate and the page-command handler are called on the main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "platform/context.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "platform/shell/assets.hpp"
#include "platform/shell/command.hpp"
#include "platform/shell/menu.hpp"
#include "platform/shell/window.hpp"

namespace platform::shell {

// An exit request carrying this code ends the process with status 0 and starts
// the program again.
inline constexpr int restart_exit_code = 2147483647;

// The program's identity and settings, made once at start-up and handed to
// the shell when the application is built; read-only afterwards.
struct Context {
    ConfigRecord config;
    PackageInfo package;
    WindowIcon default_window_icon; // given to every window; empty for none
    AssetProvider assets;           // serves the asset scheme; empty: every request gets 404
    AccessGate access;              // empty: refuses nothing
    // Test builds only: a PEM certificate authority that the web views trust
    // beside the system store. Empty in the product, which trusts the system
    // store alone.
    std::string extra_ca_file;
};

class RunEvent {
  public:
    enum class Kind {
        ready,          // after the setup hook returned
        exit_requested, // with a code (AppHandle::exit, restart) or without (the last window is gone)
        exit,           // the process ends: clean-up follows
        reopen,         // the program was activated again while running
    };

    static RunEvent ready() { return RunEvent(Kind::ready, std::nullopt); }
    static RunEvent exit_requested(std::optional<int> code) { return RunEvent(Kind::exit_requested, code); }
    static RunEvent exit(int code) { return RunEvent(Kind::exit, code); }
    static RunEvent reopen() { return RunEvent(Kind::reopen, std::nullopt); }

    Kind kind() const { return kind_; }
    // exit_requested: the code the request carries, none without one.
    // exit: the status the process ends with (0 for a restart).
    std::optional<int> exit_code() const { return code_; }
    // exit_requested only: the event loop keeps running. A restart cannot be
    // refused.
    void prevent_exit() { prevented_ = true; }
    bool exit_prevented() const { return prevented_; }

  private:
    RunEvent(Kind kind, std::optional<int> code) : kind_(kind), code_(code) {}
    Kind kind_;
    std::optional<int> code_;
    bool prevented_ = false;
};

using RunEventHandler = std::function<void(const AppHandle&, RunEvent&)>;
using SetupHook = std::function<Status(const AppHandle&)>;

struct Plugin {
    std::string name;
    // Called once during the build, in registration order. A failure stops
    // the build. May end the process (a second copy handing over its start).
    std::function<Status(const AppHandle&)> initialise;
    // Page commands "plugin:<name>|<command>" that passed the access gate,
    // with the request's command cut to <command>. Empty: they are rejected.
    std::function<void(const AppHandle&, const CommandRequest&, Responder)> on_command;
};

class AppHandle {
  public:
    // Managed state by type: set once on the builder, alive until the process
    // ends. Reading a type that was never managed is a programming error and
    // stops the program.
    template <class T> T* try_state() const { return static_cast<T*>(find_state(typeid(T))); }
    template <class T> T& state() const { return *static_cast<T*>(require_state(typeid(T))); }

    const ConfigRecord& config() const;
    const PackageInfo& package_info() const;

    // The user's data directory joined with the identifier; none when it
    // cannot be resolved. Not created here.
    std::optional<std::filesystem::path> data_dir() const;

    bool on_main_thread() const;
    // Runs `job` on the main thread: at once when called there, otherwise
    // after the jobs posted before it. Dropped once the process is ending.
    void post(std::function<void()> job) const;

    std::optional<Window> window(std::string_view label) const;
    std::vector<Window> windows() const; // in the order they were built

    // Installs `bar` as the application menu in place of the current one.
    // Fails, changing nothing, when an item does not check out.
    Status set_menu(MenuBar bar) const;
    // Sets the mark of the installed bar's check items with `id`; nothing
    // for an id that names none.
    void set_checked(std::string_view id, bool checked) const;

    // Asks to end the process with `code`; the run-event handler sees the
    // request first.
    void exit(int code) const;
    // Ends the process with status 0 after the clean-up and starts the
    // program again, detached, with the same arguments. The calling thread
    // never returns; off the main thread it sleeps until the process ends.
    [[noreturn]] void restart() const;
    // Clean-up actions run on every exit and restart, once, in the order
    // registered, after the exit run event.
    void on_cleanup(std::function<void()> action) const;

    Runtime& runtime() const;

  private:
    friend struct detail::AppState;
    friend class WindowBuilder;
    friend class Window;
    explicit AppHandle(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}
    void* find_state(std::type_index type) const;
    void* require_state(std::type_index type) const;

    std::shared_ptr<detail::AppState> state_;
};

class App {
  public:
    ~App();
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;

    AppHandle handle() const;

    // Runs the event loop on the main thread. The process ends inside it (an
    // exit, a restart, Quit or a termination signal). It returns only when
    // the setup hook failed, with the shell's message, after the clean-up.
    [[nodiscard]] Error run(RunEventHandler handler) &&;

  private:
    friend class AppBuilder;
    explicit App(std::shared_ptr<detail::AppState> state);
    std::shared_ptr<detail::AppState> state_;
};

class AppBuilder {
  public:
    AppBuilder();
    ~AppBuilder();
    AppBuilder(AppBuilder&&) noexcept;
    AppBuilder& operator=(AppBuilder&&) noexcept;

    AppBuilder& plugin(Plugin plugin);

    // Each type at most once; a second one makes build() fail.
    template <class T> AppBuilder& manage(T value) {
        return manage_erased(typeid(T), std::make_shared<T>(std::move(value)));
    }
    // For types that cannot move (locks, atomics): made in place.
    template <class T, class... Args> AppBuilder& manage_new(Args&&... args) {
        return manage_erased(typeid(T), std::make_shared<T>(std::forward<Args>(args)...));
    }

    AppBuilder& on_page_command(PageCommandHandler handler);  // replaces the default, which handles nothing
    AppBuilder& on_menu_event(MenuEventHandler listener);     // adds a listener
    AppBuilder& on_menu_opening(MenuOpeningHandler listener); // adds a listener
    AppBuilder& setup(SetupHook hook);
    // On (the default), the standard menu bar is installed during the build.
    AppBuilder& default_menu(bool enabled);

    // On the main thread, in this order: the event loop and the toolkit, the
    // standard menu bar, then each plugin's initialisation in registration
    // order. Any failure is returned. Uses the builder up. Defined by the
    // backend library the program links, which hands itself to build_on().
    Result<App> build(Context context);

  private:
    Result<App> build_on(Context context, std::unique_ptr<core::Backend> backend);

    AppBuilder& manage_erased(std::type_index type, std::shared_ptr<void> value);

    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace platform::shell
