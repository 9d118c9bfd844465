// The app builder, the built application and the app handle on GTK.

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/invoke.hpp"
#include "core/restart.hpp"
#include "gtk/core.hpp"
#include "gtk/extra_ca.hpp"
#include "gtk/gobject.hpp"
#include "platform/bundle.hpp"
#include "platform/fatal.hpp"

namespace platform::shell {
namespace {

using detail::Core;

// The idle source that drains the main queue holds only a weak reference, so
// a source that fires after the application is gone does nothing.
gboolean drain_queue(gpointer data) {
    // Each idle source drains the queue once and then removes itself. The queue's notifier, set in
    // Core's constructor, adds a new source for each notification, and free_weak deletes the heap
    // weak_ptr when GLib drops the source.
    gtk::guarded([&] {
        if (auto core = static_cast<std::weak_ptr<Core>*>(data)->lock()) core->queue.run_pending();
    });
    return G_SOURCE_REMOVE;
}

void free_weak(gpointer data) {
    delete static_cast<std::weak_ptr<Core>*>(data);
}

gboolean on_termination_signal(gpointer data) {
    // The session's end and a plain kill are the user's Quit: no exit request.
    static_cast<Core*>(data)->finish(0);
}

// The first activation runs the setup hook and then delivers Ready; every later activation is a
// Reopen. A setup hook that fails or throws stores setup_error, drops the hold build() took and
// quits, which makes g_application_run return so that App::run can report the error.
void on_activate(GApplication*, gpointer data) {
    auto* core = static_cast<Core*>(data);
    gtk::guarded([&] {
        if (core->activated) {
            auto event = RunEvent::reopen();
            core->deliver(event);
            return;
        }
        core->activated = true;
        if (core->setup) {
            Status done = fail("the setup hook ended abnormally");
            try {
                done = core->setup(core->handle());
            } catch (...) {
            }
            if (!done) {
                core->setup_error =
                    Error{"Failed to setup app: error encountered during setup hook: " + done.error().message};
                g_application_release(G_APPLICATION(core->gtk_app));
                g_application_quit(G_APPLICATION(core->gtk_app));
                return;
            }
        }
        auto ready = RunEvent::ready();
        core->deliver(ready);
    });
}

// Reads the whole file together with its length, so embedded NULs survive, as the NUL-separated
// command line needs; nullopt when the file cannot be read.
std::optional<std::string> read_file(const char* path) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path, &contents, &length, nullptr)) return std::nullopt;
    std::string out(contents, length);
    g_free(contents);
    return out;
}

// This is GLib's child setup function: it runs in the spawned child before exec, so only the child
// changes session.
void become_session_leader(gpointer) {
    setsid();
}

void set_default_icon(const WindowIcon& icon) {
    // The pixels are tightly packed 8-bit RGBA: a 32 by 32 icon needs 32 * 32 * 4 = 4096 bytes. A
    // zero side or any other length leaves the default icon unset.
    const std::size_t size = std::size_t(icon.width) * icon.height * 4;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != size) return;
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), size); // compiled-in, never freed
    auto pixbuf = gtk::Ref<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width), int(icon.height), int(icon.width * 4)));
    // The pixbuf holds its own reference to the bytes, so this drops only the local one.
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf.get());
}

} // namespace

// ---------------------------------------------------------------- Core

namespace detail {

// The queue's notifier schedules one idle drain for each notification. It relies on
// weak_from_this, which yields a usable pointer only once a shared_ptr owns the Core, as build()
// arranges.
Core::Core(Context ctx)
    : context(std::move(ctx)), queue([this] {
          g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, new std::weak_ptr<Core>(weak_from_this()), free_weak);
      }) {}

// On the main thread the job runs at once; on any other thread it waits in the queue for the next
// idle drain.
void Core::run_on_main(std::function<void()> job) {
    if (on_main_thread()) {
        gtk::guarded(job);
        return;
    }
    queue.post(std::move(job));
}

WindowRecord* Core::record(std::uint64_t id) {
    auto it = records.find(id);
    return it == records.end() ? nullptr : it->second.get();
}

// A linear scan over the records; null for a GTK window that has no record.
WindowRecord* Core::record_of(GtkWindow* window) {
    for (auto& [id, record] : records)
        if (record->window == GTK_WIDGET(window)) return record.get();
    return nullptr;
}

WindowRecord* Core::focused_record() {
    GtkWindow* active = gtk_application_get_active_window(gtk_app);
    return active ? record_of(active) : nullptr;
}

void Core::deliver(RunEvent& event) {
    if (!run_handler) return;
    gtk::guarded([&] { run_handler(handle(), event); });
}

// The run handler gets ExitRequested first and may prevent it; a missing code exits with 0. A
// restart code is finished even when the handler prevents the request, because finish never
// returns.
void Core::request_exit(std::optional<int> code) {
    if (ending) return;
    auto event = RunEvent::exit_requested(code);
    deliver(event);
    if (code == restart_exit_code) finish(restart_exit_code);
    if (event.exit_prevented()) return;
    finish(code.value_or(0));
}

// Never returns. The queue closes first so no further jobs run; the run handler then sees Exit,
// with status 0 for a restart; cleanups run; a restart spawns its successor; and stdio is flushed
// by hand because std::_Exit neither flushes streams nor runs atexit handlers.
void Core::finish(int code) {
    ending = true;
    queue.close();
    const bool restart = code == restart_exit_code;
    const int status = restart ? 0 : code;
    auto event = RunEvent::exit(status);
    deliver(event);
    run_cleanups();
    if (restart) start_again();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void Core::restart_now() {
    auto event = RunEvent::exit_requested(restart_exit_code);
    deliver(event);
    finish(restart_exit_code);
}

// The list is swapped out under the lock and run outside it, so an action may call on_cleanup
// without deadlock. Actions added meanwhile go into the emptied list and this call does not run
// them; actions already run are not run again.
void Core::run_cleanups() {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(cleanup_mutex);
        actions.swap(cleanups);
    }
    for (auto& action : actions)
        gtk::guarded(action);
}

// With no target this returns without spawning, and the process then exits with no successor. An
// unreadable command line gives an argument vector holding only the target.
void Core::start_again() {
    const auto running = platform::current_executable();
    // The bundle's place holds what an update has put there by now: the new
    // bundle's own Info.plist names the executable to start.
    const auto& started = platform::main_bundle();
    const auto target = core::restart_target(started ? platform::read_bundle(started->path) : std::nullopt,
                                             running ? std::optional(*running) : std::nullopt);
    if (!target) return;
    const auto raw = read_file("/proc/self/cmdline");
    const auto argv = core::restart_argv(*target, core::split_cmdline(raw.value_or("")));
    // The pointers borrow from the strings in argv, which live until this function returns, well
    // after the spawn.
    std::vector<char*> c_argv;
    for (const auto& a : argv)
        c_argv.push_back(const_cast<char*>(a.c_str()));
    c_argv.push_back(nullptr);
    // Detached in a session of its own; descriptors beyond the standard three
    // are not inherited.
    g_spawn_async(nullptr, c_argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, become_session_leader, nullptr, nullptr,
                  nullptr);
}

} // namespace detail

// ---------------------------------------------------------------- AppHandle

void* AppHandle::find_state(std::type_index type) const {
    // Null when no state of that type was managed; require_state turns that into a fatal error.
    auto it = core_->states.find(type);
    return it == core_->states.end() ? nullptr : it->second.get();
}

void* AppHandle::require_state(std::type_index type) const {
    if (void* state = find_state(type)) return state;
    platform::fatal(std::string("state of type ") + type.name() + " is not managed");
}

const ConfigRecord& AppHandle::config() const {
    return core_->context.config;
}
const PackageInfo& AppHandle::package_info() const {
    return core_->context.package;
}

std::optional<std::filesystem::path> AppHandle::data_dir() const {
    // An empty identifier means there is no data directory.
    if (core_->context.config.identifier.empty()) return std::nullopt;
    return platform::app_data_dir(core_->context.config.identifier);
}

bool AppHandle::on_main_thread() const {
    return core_->on_main_thread();
}
void AppHandle::post(std::function<void()> job) const {
    core_->run_on_main(std::move(job));
}

// Looked up under table_mutex, so any thread may call it; the first row with this label gives the
// Window.
std::optional<Window> AppHandle::window(std::string_view label) const {
    std::lock_guard lock(core_->table_mutex);
    for (const auto& [l, id] : core_->table)
        if (l == label) return Window(core_, l, id);
    return std::nullopt;
}

std::vector<Window> AppHandle::windows() const {
    std::lock_guard lock(core_->table_mutex);
    std::vector<Window> out;
    for (const auto& [l, id] : core_->table)
        out.push_back(Window(core_, l, id));
    return out;
}

// The menu is installed on the main thread and the Status comes back from there, or the ending
// error when the loop can no longer run the job.
Status AppHandle::set_menu(MenuBar bar) const {
    auto core = core_;
    return core->call_on_main<Status>([core, bar = std::move(bar)] { return core->install_menu(bar); },
                                      fail("the application is ending"));
}

void AppHandle::exit(int code) const {
    auto core = core_;
    // Always through the queue: the request is answered between events, never
    // inside the caller's own callback.
    core->queue.post([core, code] { core->request_exit(code); });
}

// Never returns. On the main thread, restart_now ends the process directly. On any other thread
// the request is posted and this thread sleeps until finish's std::_Exit ends the process; if the
// queue is already closed, the restart happens from this thread with exit status 0.
void AppHandle::restart() const {
    auto core = core_;
    if (core->on_main_thread()) core->restart_now();
    if (!core->queue.post([core] { core->restart_now(); })) {
        // The loop is already ending and will not run the request: restart from here.
        core->run_cleanups();
        core->start_again();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    }
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

void AppHandle::on_cleanup(std::function<void()> action) const {
    std::lock_guard lock(core_->cleanup_mutex);
    core_->cleanups.push_back(std::move(action));
}

Runtime& AppHandle::runtime() const {
    return Runtime::shared();
}

// ---------------------------------------------------------------- App

App::App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
App::~App() = default;
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;

AppHandle App::handle() const {
    return core_->handle();
}

// Consumes the App. The activate signal gets core_.get() as a raw pointer, and core_ keeps the
// Core alive while the loop runs inside this call.
Error App::run(RunEventHandler handler) && {
    core_->run_handler = std::move(handler);
    g_signal_connect(core_->gtk_app, "activate", G_CALLBACK(on_activate), core_.get());
    g_application_run(G_APPLICATION(core_->gtk_app), 0, nullptr);
    // The loop returns only after a failed setup hook; every other end of the
    // process leaves through Core::finish.
    core_->ending = true;
    core_->queue.close();
    core_->run_cleanups();
    return core_->setup_error.value_or(Error{"the event loop ended"});
}

// ---------------------------------------------------------------- AppBuilder

struct AppBuilder::Parts {
    // Registered states, keyed by type, with each type registered at most once.
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    // The first registration error, which build() reports.
    std::optional<std::string> error;
    std::vector<Plugin> plugins;
    PageCommandHandler page_command;
    std::vector<MenuEventHandler> menu_listeners;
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

// A second value for the same type is dropped; only the first such error is kept, and build() then
// fails with it.
AppBuilder& AppBuilder::manage_erased(std::type_index type, std::shared_ptr<void> value) {
    if (!parts_->states.emplace(type, std::move(value)).second && !parts_->error)
        parts_->error = std::string("state of type ") + type.name() + " is managed twice";
    return *this;
}

AppBuilder& AppBuilder::on_page_command(PageCommandHandler handler) {
    parts_->page_command = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::on_menu_event(MenuEventHandler listener) {
    parts_->menu_listeners.push_back(std::move(listener));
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

// The order of steps matters: the bundle location and the extra CA file are settled before GTK and
// GIO start, the application is registered and held before any window exists, and plugins
// initialise last, in registration order, with the first failure ending the build.
Result<App> AppBuilder::build(Context context) {
    if (!parts_) return fail("the app builder was used already");
    if (parts_->error) return fail(*parts_->error);
    // Where the bundle lies, read before an update can move the running one.
    (void)platform::main_bundle();
    auto core = std::make_shared<Core>(std::move(context));
    // Records the calling thread as the main thread.
    core->main_thread = std::this_thread::get_id();
    core->states = std::move(parts_->states);
    core->plugins = std::move(parts_->plugins);
    core->page_command = std::move(parts_->page_command);
    core->menu_listeners = std::move(parts_->menu_listeners);
    core->setup = std::move(parts_->setup);
    core->invoke_key = core::make_invoke_key();

    // Before anything loads GIO's modules, so the web view's processes see it.
    if (!core->context.extra_ca_file.empty()) gtk::trust_extra_ca(core->context.extra_ca_file);

    if (!gtk_init_check(nullptr, nullptr)) return fail("the display cannot be opened: GTK could not be initialised");

    const std::string& id = core->context.config.identifier;
    core->gtk_app =
        gtk_application_new(g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr, G_APPLICATION_NON_UNIQUE);
    GError* raw_error = nullptr;
    if (!g_application_register(G_APPLICATION(core->gtk_app), nullptr, &raw_error)) {
        gtk::ErrorPtr error(raw_error);
        return fail("the application cannot be registered: " + gtk::text_of(error ? error->message : nullptr));
    }
    // Windows come and go; the loop ends only through the shell.
    g_application_hold(G_APPLICATION(core->gtk_app));

    if (auto made = core->make_web_context(); !made) return fail(made.error().message);

    core->menu_model = g_menu_new();
    core->add_platform_actions();
    if (parts_->default_menu) {
        if (auto installed = core->install_menu(standard_menu_bar(core->context.package)); !installed)
            return fail("the standard menu bar cannot be installed: " + installed.error().message);
    }
    set_default_icon(core->context.default_window_icon);

    // Each of these signals ends the process through finish(0), run from the main loop with the
    // raw Core pointer.
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        g_unix_signal_add(signal, on_termination_signal, core.get());

    const AppHandle handle = core->handle();
    for (const auto& plugin : core->plugins) {
        if (!plugin.initialise) continue;
        // The default failure remains when initialise throws, so the error still names the plugin
        // that threw.
        Status done = fail("it ended abnormally");
        try {
            done = plugin.initialise(handle);
        } catch (...) {
        }
        if (!done) return fail("plugin " + plugin.name + " failed to initialise: " + done.error().message);
    }
    // Only a successful build gives up its parts, so a second build() then fails with the
    // used-already error.
    parts_.reset();
    return App(std::move(core));
}

} // namespace platform::shell
