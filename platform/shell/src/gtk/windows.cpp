// Windows holding a web view: building them, their signals, and the
// operations of the Window handle.

#include <cmath>

#include "core/window_rules.hpp"
#include "gtk/core.hpp"
#include "gtk/gobject.hpp"

namespace platform::shell {
namespace {

using detail::Core;
using detail::WindowRecord;

// WebKit features that slow a hidden page; off when a window asks for full
// rate in the background.
constexpr const char* throttling_features[] = {
    "HiddenPageDOMTimerThrottling",
    "HiddenPageDOMTimerThrottlingAutoIncreases",
    "HiddenPageCSSAnimationSuspension",
    "PageVisibilityBasedProcessSuppression",
    "DOMTimersThrottling",
};

void switch_off_throttling(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        const std::string_view id = webkit_feature_get_identifier(feature);
        for (const char* name : throttling_features)
            if (id == name) webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

void call_window_handlers(Core* core, std::uint64_t id, WindowEvent& event) {
    WindowRecord* record = core->record(id);
    if (!record) return;
    const Window window = core->window_handle(*record);
    // A handler may add handlers or end the window; work on a copy.
    const auto handlers = record->event_handlers;
    for (const auto& handler : handlers)
        gtk::guarded([&] { handler(window, event); });
}

// ---- signal handlers; `data` is the window's record ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !record->navigation) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string url = gtk::text_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    bool allow = false; // a handler that fails lets nothing through
    gtk::guarded([&] { allow = record->navigation(url); });
    if (allow) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    // A pop-up blocker: only a request made while the page handles a click or
    // a key goes on. WebKit marks the action with the user gesture it carries.
    if (!webkit_navigation_action_is_user_gesture(action)) return nullptr;
    const std::string url = gtk::text_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    if (record->new_window) gtk::guarded([&] { record->new_window(url); });
    return nullptr; // the web view itself never opens a window
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    if (!record->page_load) return;
    if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
    const PageLoad load = event == WEBKIT_LOAD_COMMITTED ? PageLoad::started : PageLoad::finished;
    const std::string url = gtk::text_of(webkit_web_view_get_uri(view));
    const Window window = record->core->window_handle(*record);
    const auto handler = record->page_load;
    gtk::guarded([&] { handler(window, load, url); });
}

// Errors of loads that were stopped rather than failed: a newer navigation, a
// refused redirect, an answer taken as a download.
bool stopped_not_failed(const GError* error) {
    return (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
           (error->domain == WEBKIT_POLICY_ERROR &&
            error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
           (error->domain == WEBKIT_PLUGIN_ERROR && error->code == WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    if (!record->load_failed || !error || stopped_not_failed(error)) return FALSE;
    const Window window = record->core->window_handle(*record);
    const auto handler = record->load_failed;
    bool handled = false;
    gtk::guarded([&] { handled = handler(window, gtk::text_of(failing_uri)); });
    return handled;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    Core* core = record->core;
    const std::uint64_t id = record->id;
    WindowEvent event(WindowEvent::Kind::close_requested);
    call_window_handlers(core, id, event);
    if (event.close_prevented()) return TRUE;
    // A handler may have destroyed it already.
    if (WindowRecord* still = core->record(id)) gtk_widget_destroy(still->window);
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    gtk::guarded([&] { record->core->window_destroyed(record); });
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->iconified = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    record->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    record->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    return FALSE;
}

void on_menu_changed(GMenuModel* model, gint, gint, gint, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    gtk_widget_set_visible(record->menubar, g_menu_model_get_n_items(model) > 0);
}

// With the shell's file drop on, a drop of files is taken before the web view
// sees it and reported as a window event.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    if (!record->file_drop) return FALSE;
    const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    if (!g_list_find(gdk_drag_context_list_targets(context), uri_list)) return FALSE;
    record->taking_drop = true;
    gtk_drag_get_data(widget, context, uri_list, time);
    g_signal_stop_emission_by_name(widget, "drag-drop");
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    if (!record->taking_drop) return;
    record->taking_drop = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** uri = uris; *uri; ++uri)
            if (gtk::Chars path{g_filename_from_uri(*uri, nullptr, nullptr)}) paths.emplace_back(path.get());
        g_strfreev(uris);
    }
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (paths.empty()) return;
    WindowEvent event(WindowEvent::Kind::files_dropped, std::move(paths));
    call_window_handlers(record->core, record->id, event);
}

void connect_signals(WindowRecord& record) {
    g_signal_connect(record.view, "decide-policy", G_CALLBACK(on_decide_policy), &record);
    g_signal_connect(record.view, "create", G_CALLBACK(on_create), &record);
    g_signal_connect(record.view, "load-changed", G_CALLBACK(on_load_changed), &record);
    g_signal_connect(record.view, "load-failed", G_CALLBACK(on_load_failed), &record);
    g_signal_connect(record.view, "drag-drop", G_CALLBACK(on_drag_drop), &record);
    g_signal_connect(record.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &record);
    g_signal_connect(record.window, "delete-event", G_CALLBACK(on_delete), &record);
    g_signal_connect(record.window, "destroy", G_CALLBACK(on_destroy), &record);
    g_signal_connect(record.window, "window-state-event", G_CALLBACK(on_window_state), &record);
    g_signal_connect(record.core->menu_model, "items-changed", G_CALLBACK(on_menu_changed), &record);
}

int logical(double units) {
    return static_cast<int>(std::lround(units));
}

} // namespace

// ---------------------------------------------------------------- Core

namespace detail {

Result<Window> Core::build_window(WindowBuilder::Settings s) {
    if (ending) return fail("the application is ending");
    if (!core::valid_label(s.label)) return fail("\"" + s.label + "\" is not a valid window label");
    {
        std::lock_guard lock(table_mutex);
        for (const auto& [label, id] : table)
            if (label == s.label) return fail("a window labelled \"" + s.label + "\" already exists");
    }

    auto owned = std::make_unique<WindowRecord>();
    WindowRecord& record = *owned;
    record.core = this;
    record.id = next_window_id++;
    record.label = s.label;
    record.navigation = std::move(s.navigation);
    record.new_window = std::move(s.new_window);
    record.page_load = std::move(s.page_load);
    record.load_failed = std::move(s.load_failed);
    record.download = std::move(s.download);
    record.event_handlers = std::move(s.event_handlers);
    record.file_drop = s.file_drop;

    auto settings = gtk::Ref<WebKitSettings>::adopt(webkit_settings_new());
    // WebKit's own pop-up blocker stays out of the way: "create" sees every
    // request and refuses those without a user gesture itself, so the rule is
    // one and ours; the web view opens no window of its own.
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    if (!s.background_throttling) switch_off_throttling(settings.get());
    if (compositing == core::Compositing::off)
        webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    auto content = gtk::Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    record.content = content.get();
    record.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings",
                                               settings.get(), "user-content-manager", content.get(), nullptr));
    setup_channel(record);
    for (const auto& script : s.initialization_scripts) {
        WebKitUserScript* user_script = webkit_user_script_new(
            script.source.c_str(),
            script.all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), user_script);
        webkit_user_script_unref(user_script);
    }

    record.window = gtk_application_window_new(gtk_app);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(record.window), FALSE);
    gtk_window_set_title(GTK_WINDOW(record.window), s.title.c_str());
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    record.menubar = gtk_menu_bar_new_from_model(G_MENU_MODEL(menu_model));
    gtk_box_pack_start(GTK_BOX(box), record.menubar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(record.view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(record.window), box);
    gtk_widget_show_all(box);
    gtk_widget_set_visible(record.menubar, g_menu_model_get_n_items(G_MENU_MODEL(menu_model)) > 0);

    // The inner size is the web view's; the window adds its menu bar.
    int menubar_height = 0;
    if (gtk_widget_get_visible(record.menubar))
        gtk_widget_get_preferred_height(record.menubar, nullptr, &menubar_height);
    gtk_window_set_default_size(GTK_WINDOW(record.window), logical(s.inner_size.width),
                                logical(s.inner_size.height) + menubar_height);
    if (s.min_inner_size)
        gtk_widget_set_size_request(GTK_WIDGET(record.view), logical(s.min_inner_size->width),
                                    logical(s.min_inner_size->height));

    connect_signals(record);
    {
        std::lock_guard lock(table_mutex);
        table.emplace_back(record.label, record.id);
    }
    records.emplace(record.id, std::move(owned));
    const Window window = window_handle(record);

    webkit_web_view_load_uri(record.view, core::first_address(s.url).c_str());
    if (s.visible) gtk_window_present(GTK_WINDOW(record.window));
    return window;
}

void Core::window_destroyed(WindowRecord* record) {
    // Disconnect first, so nothing calls into the record while it goes.
    g_signal_handlers_disconnect_by_data(record->view, record);
    g_signal_handlers_disconnect_by_data(record->content, record);
    g_signal_handlers_disconnect_by_data(record->window, record);
    g_signal_handlers_disconnect_by_data(menu_model, record);

    const std::uint64_t id = record->id;
    WindowEvent event(WindowEvent::Kind::destroyed);
    call_window_handlers(this, id, event);

    bool none_left;
    {
        std::lock_guard lock(table_mutex);
        std::erase_if(table, [id](const auto& entry) { return entry.second == id; });
        none_left = table.empty();
    }
    records.erase(id);
    if (none_left && !ending) {
        auto self = shared_from_this();
        queue.post([self] { self->request_exit(std::nullopt); });
    }
}

} // namespace detail

// ---------------------------------------------------------------- WindowBuilder

WindowBuilder::WindowBuilder(AppHandle app, std::string label, WindowUrl url)
    : settings_(std::make_unique<Settings>()) {
    settings_->core = std::move(app.core_);
    settings_->label = std::move(label);
    settings_->url = std::move(url);
}
WindowBuilder::~WindowBuilder() = default;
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
    settings_->initialization_scripts.push_back({std::move(script), false});
    return *this;
}
WindowBuilder& WindowBuilder::initialization_script_for_all_frames(std::string script) {
    settings_->initialization_scripts.push_back({std::move(script), true});
    return *this;
}
WindowBuilder& WindowBuilder::on_navigation(NavigationHandler handler) {
    settings_->navigation = std::move(handler);
    return *this;
}
WindowBuilder& WindowBuilder::on_new_window(NewWindowHandler handler) {
    settings_->new_window = std::move(handler);
    return *this;
}
WindowBuilder& WindowBuilder::on_page_load(PageLoadHandler handler) {
    settings_->page_load = std::move(handler);
    return *this;
}
WindowBuilder& WindowBuilder::on_load_failed(LoadFailedHandler handler) {
    settings_->load_failed = std::move(handler);
    return *this;
}
WindowBuilder& WindowBuilder::on_download(DownloadHandler handler) {
    settings_->download = std::move(handler);
    return *this;
}
WindowBuilder& WindowBuilder::on_window_event(WindowEventHandler handler) {
    settings_->event_handlers.push_back(std::move(handler));
    return *this;
}

Result<Window> WindowBuilder::build() {
    if (!settings_ || !settings_->core) return fail("the window builder was used already");
    auto core = settings_->core;
    auto settings = std::make_shared<Settings>(std::move(*settings_));
    return core->call_on_main<Result<Window>>(
        [core, settings]() -> Result<Window> { return core->build_window(std::move(*settings)); },
        fail("the application is ending"));
}

// ---------------------------------------------------------------- Window

namespace {

// Carries out `op` on the main thread when the window still exists.
template <class Op> void on_window(const std::shared_ptr<Core>& core, std::uint64_t id, Op op) {
    core->run_on_main([core, id, op = std::move(op)] {
        if (WindowRecord* record = core->record(id)) op(*record);
    });
}

template <class R, class Query> Result<R> ask_window(const std::shared_ptr<Core>& core, std::uint64_t id, Query query) {
    return core->call_on_main<Result<R>>(
        [core, id, query = std::move(query)]() -> Result<R> {
            WindowRecord* record = core->record(id);
            if (!record) return fail("the window is gone");
            return query(*record);
        },
        fail("the application is ending"));
}

} // namespace

AppHandle Window::app() const {
    return AppHandle(core_);
}

void Window::show() const {
    on_window(core_, id_, [](WindowRecord& r) { gtk_widget_show(r.window); });
}

void Window::hide() const {
    on_window(core_, id_, [](WindowRecord& r) { gtk_widget_hide(r.window); });
}

void Window::unminimize() const {
    on_window(core_, id_, [](WindowRecord& r) { gtk_window_deiconify(GTK_WINDOW(r.window)); });
}

void Window::set_focus() const {
    on_window(core_, id_, [](WindowRecord& r) { gtk_window_present(GTK_WINDOW(r.window)); });
}

void Window::close() const {
    on_window(core_, id_, [](WindowRecord& r) { gtk_window_close(GTK_WINDOW(r.window)); });
}

void Window::destroy() const {
    on_window(core_, id_, [](WindowRecord& r) { gtk_widget_destroy(r.window); });
}

void Window::eval(std::string script) const {
    on_window(core_, id_, [script = std::move(script)](WindowRecord& r) {
        webkit_web_view_evaluate_javascript(r.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

namespace {

struct EvalDone {
    std::function<void(Result<std::string>)> done;
};

void on_eval_finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvalDone> call(static_cast<EvalDone*>(data));
    GError* raw_error = nullptr;
    auto value = gtk::Ref<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    gtk::ErrorPtr error(raw_error);
    Result<std::string> outcome = fail("the script failed");
    if (error) {
        outcome = fail(gtk::text_of(error->message));
    } else if (value) {
        gtk::Chars json{jsc_value_to_json(value.get(), 0)};
        outcome = json ? std::string(json.get()) : std::string("null"); // undefined and functions have no JSON
    }
    gtk::guarded([&] { call->done(std::move(outcome)); });
}

} // namespace

void Window::eval(std::string script, std::function<void(Result<std::string>)> done) const {
    auto core = core_;
    const auto id = id_;
    core->run_on_main([core, id, script = std::move(script), done = std::move(done)]() mutable {
        WindowRecord* record = core->record(id);
        if (!record) {
            done(fail("the window is gone"));
            return;
        }
        webkit_web_view_evaluate_javascript(record->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            on_eval_finished, new EvalDone{std::move(done)});
    });
}

void Window::navigate(std::string url) const {
    on_window(core_, id_, [url = std::move(url)](WindowRecord& r) { webkit_web_view_load_uri(r.view, url.c_str()); });
}

void Window::on_window_event(WindowEventHandler handler) const {
    on_window(core_, id_, [handler = std::move(handler)](WindowRecord& r) { r.event_handlers.push_back(handler); });
}

Result<bool> Window::is_visible() const {
    return ask_window<bool>(
        core_, id_, [](WindowRecord& r) -> Result<bool> { return gtk_widget_get_visible(r.window) && !r.iconified; });
}

Result<bool> Window::is_focused() const {
    return ask_window<bool>(
        core_, id_, [](WindowRecord& r) -> Result<bool> { return bool(gtk_window_is_active(GTK_WINDOW(r.window))); });
}

Result<std::string> Window::url() const {
    return ask_window<std::string>(core_, id_, [](WindowRecord& r) -> Result<std::string> {
        return gtk::text_of(webkit_web_view_get_uri(r.view));
    });
}

} // namespace platform::shell
