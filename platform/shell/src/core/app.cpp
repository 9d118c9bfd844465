// The app builder, the built application and the app handle.

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/app_state.hpp"
#include "core/guarded.hpp"
#include "core/invoke.hpp"
#include "platform/bundle.hpp"
#include "platform/fatal.hpp"

namespace platform::shell {

using detail::AppState;

// ---------------------------------------------------------------- AppHandle

void* AppHandle::find_state(std::type_index type) const {
    // Managed state is keyed by type_index; nullptr means nothing of that type was managed.
    auto it = state_->states.find(type);
    return it == state_->states.end() ? nullptr : it->second.get();
}

// Unlike find_state, a missing type is treated as fatal and reported with the type's name.
void* AppHandle::require_state(std::type_index type) const {
    if (void* state = find_state(type)) return state;
    platform::fatal(std::string("state of type ") + type.name() + " is not managed");
}

const ConfigRecord& AppHandle::config() const {
    return state_->context.config;
}
const PackageInfo& AppHandle::package_info() const {
    return state_->context.package;
}

// Without an identifier in the config there is no directory to name, so the result is nullopt.
std::optional<std::filesystem::path> AppHandle::data_dir() const {
    if (state_->context.config.identifier.empty()) return std::nullopt;
    return platform::app_data_dir(state_->context.config.identifier);
}

bool AppHandle::on_main_thread() const {
    return state_->on_main_thread();
}
void AppHandle::post(std::function<void()> job) const {
    state_->run_on_main(std::move(job));
}

// Holds table_mutex, so any thread may call this. Scans the table in build order and returns the
// first window whose label matches.
std::optional<Window> AppHandle::window(std::string_view label) const {
    std::lock_guard lock(state_->table_mutex);
    for (const auto& [l, id] : state_->table)
        if (l == label) return Window(state_, l, id);
    return std::nullopt;
}

// A snapshot under the lock; windows added or removed later do not change the returned vector.
std::vector<Window> AppHandle::windows() const {
    std::lock_guard lock(state_->table_mutex);
    std::vector<Window> out;
    for (const auto& [l, id] : state_->table)
        out.push_back(Window(state_, l, id));
    return out;
}

// Waits for install_menu on the main thread. If the queue refuses the job or drops it unrun, the
// result is the "application is ending" failure.
Status AppHandle::set_menu(MenuBar bar) const {
    auto state = state_;
    return state->call_on_main<Status>([state, bar = std::move(bar)] { return state->install_menu(bar); },
                                       fail("the application is ending"));
}

// Does not wait and reports nothing: it runs at once on the main thread, and is queued from any
// other thread.
void AppHandle::set_checked(std::string_view id, bool checked) const {
    auto state = state_;
    state->run_on_main([state, id = std::string(id), checked] { state->backend->set_checked(id, checked); });
}

void AppHandle::exit(int code) const {
    auto state = state_;
    // Always through the queue: the request is answered between events, never
    // inside the caller's own callback.
    state->queue.post([state, code] { state->request_exit(code); });
}

// On the main thread restart_now never returns. From any other thread the restart is queued, and
// the caller parks below until the main thread's finish ends the process with _Exit.
void AppHandle::restart() const {
    auto state = state_;
    if (state->on_main_thread()) state->restart_now();
    // A refused post means the queue is closed, so nothing on the main thread will carry out the
    // restart.
    if (!state->queue.post([state] { state->restart_now(); })) {
        // The loop is already ending and will not run the request: restart from here.
        state->run_cleanups();
        const int status = state->start_again();
        std::fflush(stdout);
        std::fflush(stderr);
        // _Exit skips static destructors and atexit handlers, so the standard streams are flushed
        // by hand just before it.
        std::_Exit(status);
    }
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

// Any thread may add an action. run_cleanups swaps the list out under the same lock and runs each
// action guarded.
void AppHandle::on_cleanup(std::function<void()> action) const {
    std::lock_guard lock(state_->cleanup_mutex);
    state_->cleanups.push_back(std::move(action));
}

Runtime& AppHandle::runtime() const {
    return Runtime::shared();
}

// ---------------------------------------------------------------- App

App::App(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
App::~App() = default;
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;

AppHandle App::handle() const {
    return state_->handle();
}

// Consumes the App. Once the loop returns, ending is set and the queue is closed so later posts
// fail. Clean-ups then run, and a setup failure's message wins over the generic error.
Error App::run(RunEventHandler handler) && {
    state_->run_handler = std::move(handler);
    state_->backend->run();
    // The loop returns only after a failed setup hook; every other end of the
    // process leaves through AppState::finish.
    state_->ending = true;
    state_->queue.close();
    state_->run_cleanups();
    return state_->setup_error.value_or(Error{"the event loop ended"});
}

// ---------------------------------------------------------------- AppBuilder

struct AppBuilder::Parts {
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    // Only the first configuration problem is kept, and build_on reports it before building
    // anything.
    std::optional<std::string> error;
    std::vector<Plugin> plugins;
    PageCommandHandler page_command;
    std::vector<MenuEventHandler> menu_listeners;
    std::vector<MenuOpeningHandler> menu_opening_listeners;
    SetupHook setup;
    bool default_menu = true;
};

AppBuilder::AppBuilder() : parts_(std::make_unique<Parts>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::plugin(Plugin plugin) {
    parts_->plugins.push_back(std::move(plugin));
    return *this;
}

// A duplicate type keeps the value registered first and records an error, which only takes hold if
// none is recorded yet.
AppBuilder& AppBuilder::manage_erased(std::type_index type, std::shared_ptr<void> value) {
    if (!parts_->states.emplace(type, std::move(value)).second && !parts_->error)
        parts_->error = std::string("state of type ") + type.name() + " is managed twice";
    return *this;
}

// One page command handler and one setup hook: setting either again replaces it. Menu listeners
// accumulate instead.
AppBuilder& AppBuilder::on_page_command(PageCommandHandler handler) {
    parts_->page_command = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::on_menu_event(MenuEventHandler listener) {
    parts_->menu_listeners.push_back(std::move(listener));
    return *this;
}

AppBuilder& AppBuilder::on_menu_opening(MenuOpeningHandler listener) {
    parts_->menu_opening_listeners.push_back(std::move(listener));
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    parts_->setup = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::default_menu(bool enabled) {
    parts_->default_menu = enabled;
    return *this;
}

// Order matters. The backend starts before the standard menu is installed through it. Plugins then
// initialise in registration order, and the first failure aborts the build.
Result<App> AppBuilder::build_on(Context context, std::unique_ptr<core::Backend> backend) {
    if (!parts_) return fail("the app builder was used already");
    if (parts_->error) return fail(*parts_->error);
    // Where the bundle lies, read before an update can move the running one.
    (void)platform::main_bundle();
    auto state = std::make_shared<AppState>(std::move(context), std::move(backend));
    // Whichever thread calls build_on counts as the main thread from here on, for on_main_thread
    // and run_on_main.
    state->main_thread = std::this_thread::get_id();
    state->states = std::move(parts_->states);
    state->plugins = std::move(parts_->plugins);
    state->page_command = std::move(parts_->page_command);
    state->menu_listeners = std::move(parts_->menu_listeners);
    state->menu_opening_listeners = std::move(parts_->menu_opening_listeners);
    state->setup = std::move(parts_->setup);
    state->invoke_key = core::make_invoke_key();

    if (auto started = state->backend->start(*state); !started) return fail(started.error().message);
    if (parts_->default_menu) {
        if (auto installed = state->install_menu(standard_menu_bar(state->context.package)); !installed)
            return fail("the standard menu bar cannot be installed: " + installed.error().message);
    }

    const AppHandle handle = state->handle();
    for (const auto& plugin : state->plugins) {
        if (!plugin.initialise) continue;
        // Preset to a failure, so an initialise that throws is reported as ending abnormally; the
        // exception itself is swallowed.
        Status done = fail("it ended abnormally");
        try {
            done = plugin.initialise(handle);
        } catch (...) {
        }
        if (!done) return fail("plugin " + plugin.name + " failed to initialise: " + done.error().message);
    }
    // A null parts_ marks the builder as used, so a second build_on fails at the first check.
    parts_.reset();
    return App(std::move(state));
}

} // namespace platform::shell
