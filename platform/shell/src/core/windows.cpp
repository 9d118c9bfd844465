// Windows without the toolkit: their settings, the registry of labels and
// ids, the program's handlers, and the Window handle's operations, which the
// backend carries out on the main thread.

#include "core/app_state.hpp"
#include "core/guarded.hpp"
#include "core/window_rules.hpp"

namespace platform::shell {

using detail::AppState;
using detail::WindowEntry;

// ---------------------------------------------------------------- AppState

namespace detail {

// Runs on the main thread, because build() sends it there. An ending application, a refused label
// or a duplicate label fails before any id is taken; otherwise the entry and its table row exist
// before the backend creates the toolkit window.
Result<Window> AppState::build_window(WindowBuilder::Settings s) {
    if (ending) return fail("the application is ending");
    if (!core::valid_label(s.label)) return fail("\"" + s.label + "\" is not a valid window label");
    {
        std::lock_guard lock(table_mutex);
        for (const auto& [label, id] : table)
            if (label == s.label) return fail("a window labelled \"" + s.label + "\" already exists");
    }

    // The counter only grows, so a destroyed window's id is not handed to a later window.
    const std::uint64_t id = next_window_id++;
    // entries is used without table_mutex; table, which label lookups read, changes only under it.
    WindowEntry& made = entries[id];
    made.id = id;
    made.label = s.label;
    made.handlers = std::move(s.handlers);
    {
        std::lock_guard lock(table_mutex);
        table.emplace_back(s.label, id);
    }
    const Window window = window_handle(made);

    backend->create_window({
        .id = id,
        .title = std::move(s.title),
        .address = core::first_address(s.url),
        .inner_size = s.inner_size,
        .min_inner_size = s.min_inner_size,
        .visible = s.visible,
        .file_drop = s.file_drop,
        .background_throttling = s.background_throttling,
        .commit_limit = s.commit_limit,
        .scripts = std::move(s.initialization_scripts),
    });
    return window;
}

// Runs each event handler of the window in registration order, each wrapped in core::guarded; an
// id with no entry is ignored.
void AppState::call_window_handlers(std::uint64_t id, WindowEvent& event) {
    WindowEntry* found = entry(id);
    if (!found) return;
    // The handle is made once, up front: after a handler ends the window, found may no longer
    // point at a live entry.
    const Window window = window_handle(*found);
    // A handler may add handlers or end the window; work on a copy.
    const auto handlers = found->handlers.event_handlers;
    for (const auto& handler : handlers)
        core::guarded([&] { handler(window, event); });
}

// Records the moment of a user press, which navigation_allowed and new_window_asked later consume.
void AppState::user_pressed(std::uint64_t id) {
    if (WindowEntry* found = entry(id)) found->activation.pressed(core::Clock::now());
}

// With no entry or no navigation handler, every navigation is allowed. The activation is checked
// only if the handler asks through the UserActivation, and it needs both the backend's gesture
// flag and a press that can still be consumed.
bool AppState::navigation_allowed(std::uint64_t id, const std::string& url, bool gesture) {
    WindowEntry* found = entry(id);
    if (!found || !found->handlers.navigation) return true;
    bool allow = false; // a handler that fails lets nothing through
    const auto handler = found->handlers.navigation;
    // Looked up again when used: the handler may have ended the window.
    UserActivation user([this, id, gesture] {
        WindowEntry* still = entry(id);
        return gesture && still && still->activation.consume(core::Clock::now());
    });
    core::guarded([&] { allow = handler(url, user); });
    return allow;
}

// The handler is offered a new window only when the window's activation can be consumed at this
// moment; otherwise the request is dropped without calling it.
void AppState::new_window_asked(std::uint64_t id, const std::string& url) {
    WindowEntry* found = entry(id);
    if (!found || !found->handlers.new_window) return;
    if (!found->activation.consume(core::Clock::now())) return;
    // Copied before the call, so the handler survives if it ends the window and its entry is
    // erased.
    const auto handler = found->handlers.new_window;
    core::guarded([&] { handler(url); });
}

void AppState::page_loaded(std::uint64_t id, PageLoad load, const std::string& url) {
    WindowEntry* found = entry(id);
    if (!found || !found->handlers.page_load) return;
    const Window window = window_handle(*found);
    const auto handler = found->handlers.page_load;
    core::guarded([&] { handler(window, load, url); });
}

// False tells the caller that no handler took the failure: there is no window, there is no
// handler, or the handler did not answer true.
bool AppState::load_failed(std::uint64_t id, const std::string& url) {
    WindowEntry* found = entry(id);
    if (!found || !found->handlers.load_failed) return false;
    const Window window = window_handle(*found);
    const auto handler = found->handlers.load_failed;
    bool handled = false;
    core::guarded([&] { handled = handler(window, url); });
    return handled;
}

// Downloads are refused unless a download handler exists and answers true.
bool AppState::download_allowed(std::uint64_t id, const std::string& page_url, const std::string& url) {
    WindowEntry* found = entry(id);
    if (!found || !found->handlers.download) return false;
    const auto handler = found->handlers.download;
    bool yes = false;
    core::guarded([&] { yes = handler(page_url, url); });
    return yes;
}

// Handlers see the event first; the window is destroyed through the backend only when none of them
// prevented the close.
void AppState::close_requested(std::uint64_t id) {
    WindowEvent event(WindowEvent::Kind::close_requested);
    call_window_handlers(id, event);
    if (event.close_prevented()) return;
    // A handler may have destroyed it already; the backend then knows it no more.
    backend->destroy(id);
}

void AppState::files_dropped(std::uint64_t id, std::vector<std::string> paths) {
    WindowEvent event(WindowEvent::Kind::files_dropped, std::move(paths));
    call_window_handlers(id, event);
}

// Handlers get the destroyed event while the entry still exists; only after that are the table row
// and the entry removed.
void AppState::window_destroyed(std::uint64_t id) {
    WindowEvent event(WindowEvent::Kind::destroyed);
    call_window_handlers(id, event);

    bool none_left;
    {
        std::lock_guard lock(table_mutex);
        std::erase_if(table, [id](const auto& row) { return row.second == id; });
        none_left = table.empty();
    }
    entries.erase(id);
    // When the last window goes and the application is not already ending, exit is requested with
    // no code. The request is posted so it runs after this callback unwinds, and self keeps the
    // state alive until then.
    if (none_left && !ending) {
        auto self = shared_from_this();
        queue.post([self] { self->request_exit(std::nullopt); });
    }
}

} // namespace detail

// ---------------------------------------------------------------- WindowBuilder

WindowBuilder::WindowBuilder(AppHandle app, std::string label, WindowUrl url)
    : settings_(std::make_unique<Settings>()) {
    // The builder takes the application's state, which build() checks before it uses the builder.
    settings_->app = std::move(app.state_);
    settings_->label = std::move(label);
    settings_->url = std::move(url);
}
WindowBuilder::~WindowBuilder() = default;
// A moved-from builder holds no settings, so build() on it fails with the used-already error.
WindowBuilder::WindowBuilder(WindowBuilder&&) noexcept = default;
WindowBuilder& WindowBuilder::operator=(WindowBuilder&&) noexcept = default;

WindowBuilder& WindowBuilder::title(std::string title) {
    settings_->title = std::move(title);
    return *this;
}
WindowBuilder& WindowBuilder::inner_size(Size size) {
    settings_->inner_size = size;
    return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(Size size) {
    settings_->min_inner_size = size;
    return *this;
}
WindowBuilder& WindowBuilder::visible(bool visible) {
    settings_->visible = visible;
    return *this;
}
WindowBuilder& WindowBuilder::file_drop(bool enabled) {
    settings_->file_drop = enabled;
    return *this;
}
WindowBuilder& WindowBuilder::background_throttling(bool enabled) {
    settings_->background_throttling = enabled;
    return *this;
}
WindowBuilder& WindowBuilder::initialization_script(std::string script) {
    // Scripts keep their call order; the second value records whether a script is for all frames.
    settings_->initialization_scripts.push_back({std::move(script), false});
    return *this;
}
WindowBuilder& WindowBuilder::initialization_script_for_all_frames(std::string script) {
    settings_->initialization_scripts.push_back({std::move(script), true});
    return *this;
}
// The single-slot handlers (navigation, new window, page load, load failure, download) are
// replaced by a later call, while on_window_event appends.
WindowBuilder& WindowBuilder::on_navigation(NavigationHandler handler) {
    settings_->handlers.navigation = std::move(handler);
    return *this;
}
WindowBuilder& WindowBuilder::on_new_window(NewWindowHandler handler) {
    settings_->handlers.new_window = std::move(handler);
    return *this;
}
WindowBuilder& WindowBuilder::on_page_load(PageLoadHandler handler) {
    settings_->handlers.page_load = std::move(handler);
    return *this;
}
WindowBuilder& WindowBuilder::commit_limit(std::chrono::milliseconds limit) {
    settings_->commit_limit = limit;
    return *this;
}

WindowBuilder& WindowBuilder::on_load_failed(LoadFailedHandler handler) {
    settings_->handlers.load_failed = std::move(handler);
    return *this;
}
WindowBuilder& WindowBuilder::on_download(DownloadHandler handler) {
    settings_->handlers.download = std::move(handler);
    return *this;
}
WindowBuilder& WindowBuilder::on_window_event(WindowEventHandler handler) {
    settings_->handlers.event_handlers.push_back(std::move(handler));
    return *this;
}

// The settings move into a shared_ptr so that the job carrying them to the main thread can be
// copied. The first check rejects a builder whose settings are gone, and the fallback reports the
// application ending when the main thread can no longer take the job.
Result<Window> WindowBuilder::build() {
    if (!settings_ || !settings_->app) return fail("the window builder was used already");
    auto state = settings_->app;
    auto settings = std::make_shared<Settings>(std::move(*settings_));
    return state->call_on_main<Result<Window>>(
        [state, settings]() -> Result<Window> { return state->build_window(std::move(*settings)); },
        fail("the application is ending"));
}

// ---------------------------------------------------------------- Window

namespace {

// Carries out `op` with the backend on the main thread when the window still
// exists.
template <class Op> void on_window(const std::shared_ptr<AppState>& state, std::uint64_t id, Op op) {
    // state is captured by value, which keeps the application alive until the job runs; if the
    // window is destroyed in between, the operation does nothing.
    state->run_on_main([state, id, op = std::move(op)] {
        if (state->entry(id)) op(*state->backend, id);
    });
}

template <class R, class Query>
Result<R> ask_window(const std::shared_ptr<AppState>& state, std::uint64_t id, Query query) {
    // Unlike on_window, a query reports a window that is gone as a failure, and an ending
    // application through the fallback.
    return state->call_on_main<Result<R>>(
        [state, id, query = std::move(query)]() -> Result<R> {
            if (!state->entry(id)) return fail("the window is gone");
            return query(*state->backend, id);
        },
        fail("the application is ending"));
}

} // namespace

AppHandle Window::app() const {
    return AppHandle(state_);
}

void Window::show() const {
    on_window(state_, id_, [](core::Backend& b, std::uint64_t id) { b.show(id); });
}

void Window::hide() const {
    on_window(state_, id_, [](core::Backend& b, std::uint64_t id) { b.hide(id); });
}

void Window::unminimize() const {
    on_window(state_, id_, [](core::Backend& b, std::uint64_t id) { b.unminimize(id); });
}

void Window::set_focus() const {
    on_window(state_, id_, [](core::Backend& b, std::uint64_t id) { b.focus(id); });
}

void Window::close() const {
    on_window(state_, id_, [](core::Backend& b, std::uint64_t id) { b.close(id); });
}

void Window::destroy() const {
    on_window(state_, id_, [](core::Backend& b, std::uint64_t id) { b.destroy(id); });
}

void Window::eval(std::string script) const {
    // With a null callback, the script's result is not reported.
    on_window(state_, id_,
              [script = std::move(script)](core::Backend& b, std::uint64_t id) { b.eval(id, script, nullptr); });
}

// done gets the failure directly when the window is gone; otherwise it goes to the backend, which
// reports the script's result through it.
void Window::eval(std::string script, std::function<void(Result<std::string>)> done) const {
    auto state = state_;
    const auto id = id_;
    state->run_on_main([state, id, script = std::move(script), done = std::move(done)]() mutable {
        if (!state->entry(id)) {
            done(fail("the window is gone"));
            return;
        }
        state->backend->eval(id, script, std::move(done));
    });
}

void Window::navigate(std::string url) const {
    on_window(state_, id_, [url = std::move(url)](core::Backend& b, std::uint64_t id) { b.navigate(id, url); });
}

// Appended on the main thread, so it joins the handlers that call_window_handlers copies for later
// events, not for an event already being delivered.
void Window::on_window_event(WindowEventHandler handler) const {
    auto state = state_;
    const auto id = id_;
    state->run_on_main([state, id, handler = std::move(handler)] {
        if (WindowEntry* found = state->entry(id)) found->handlers.event_handlers.push_back(handler);
    });
}

Result<bool> Window::is_visible() const {
    return ask_window<bool>(state_, id_,
                            [](core::Backend& b, std::uint64_t id) -> Result<bool> { return b.is_visible(id); });
}

Result<bool> Window::is_focused() const {
    return ask_window<bool>(state_, id_,
                            [](core::Backend& b, std::uint64_t id) -> Result<bool> { return b.is_focused(id); });
}

Result<std::string> Window::url() const {
    return ask_window<std::string>(state_, id_,
                                   [](core::Backend& b, std::uint64_t id) -> Result<std::string> { return b.url(id); });
}

} // namespace platform::shell
