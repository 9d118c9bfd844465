// Windows holding a web view on GTK: building them, their signals, and what
// the core asks of them.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gtk/gobject.hpp"
#include "gtk/toolkit.hpp"

namespace platform::shell::gtk {
namespace {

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

detail::AppState& app_of(const NativeWindow* native) {
    return *native->toolkit->app;
}

// ---- signal handlers; `data` is the window's native record ----

// A middle click on a link asks for a new window, as in a browser; WebKit
// would load it in place.
bool middle_click(WebKitNavigationAction* action) {
    return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
           webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_MIDDLE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string url = text_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    if (middle_click(action)) {
        webkit_policy_decision_ignore(decision);
        guarded([&] { app_of(native).new_window_asked(native->id, url); });
        return TRUE;
    }
    // Only a navigation made while the page handled the user's event may use
    // the user's press; one a timer made may not take it from a later click.
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    bool allow = false;
    guarded([&] { allow = app_of(native).navigation_allowed(native->id, url, gesture); });
    if (allow) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    // No test of WebKit's user-gesture mark here: it lets every request of one
    // click handler through and is lost across an await. The core's record of
    // the user's presses decides instead.
    const std::string url = text_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    guarded([&] { app_of(native).new_window_asked(native->id, url); });
    return nullptr; // the web view itself never opens a window
}

// A press the user made on this display: not one sent by another client
// (XSendEvent), not a modifier alone or Escape, which browsers do not count
// either.
bool users_press(const GdkEvent* event) {
    if (event->any.send_event) return false;
    switch (event->type) {
    case GDK_BUTTON_PRESS:
        return true;
    case GDK_KEY_PRESS:
        return !event->key.is_modifier && event->key.keyval != GDK_KEY_Escape;
    default:
        return false;
    }
}

// Runs before the web view's own handler, so the press is on record before
// the page hears of it.
gboolean on_press(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    if (users_press(event)) guarded([&] { app_of(native).user_pressed(native->id); });
    return FALSE;
}

void disarm_commit_limit(NativeWindow& native) {
    if (native.commit_timer) g_source_remove(native.commit_timer);
    native.commit_timer = 0;
}

// The address a load that has not committed is for: a page's own navigation
// shows only in the main resource, the view's address stays the old page's.
std::string loading_from(WebKitWebView* view) {
    if (WebKitWebResource* resource = webkit_web_view_get_main_resource(view)) {
        std::string url = text_of(webkit_web_resource_get_uri(resource));
        if (!url.empty()) return url;
    }
    return text_of(webkit_web_view_get_uri(view));
}

// The load still has not committed: a server that answers nothing, or a
// download in place of a page, would leave the window where it was for good.
gboolean on_commit_overdue(gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    native->commit_timer = 0;
    const std::string url = loading_from(native->view);
    // Taken first: the record may go with the window while the load stops.
    detail::AppState& app = app_of(native);
    const std::uint64_t id = native->id;
    webkit_web_view_stop_loading(native->view); // reported as stopped, not failed
    guarded([&] { app.load_failed(id, url); });
    return G_SOURCE_REMOVE;
}

void arm_commit_limit(NativeWindow& native) {
    if (!native.commit_limit) return;
    disarm_commit_limit(native);
    const auto ms = std::clamp<std::int64_t>(native.commit_limit->count(), 0, G_MAXUINT);
    native.commit_timer = g_timeout_add(static_cast<guint>(ms), on_commit_overdue, &native);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    // A load stopped on the way (a download, a refused redirect) still ends
    // with "finished"; only a commit or a reported failure disarms the limit.
    if (event == WEBKIT_LOAD_STARTED) arm_commit_limit(*native);
    if (event == WEBKIT_LOAD_COMMITTED) disarm_commit_limit(*native);
    if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
    const PageLoad load = event == WEBKIT_LOAD_COMMITTED ? PageLoad::started : PageLoad::finished;
    const std::string url = text_of(webkit_web_view_get_uri(view));
    guarded([&] { app_of(native).page_loaded(native->id, load, url); });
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
    auto* native = static_cast<NativeWindow*>(data);
    if (!error || stopped_not_failed(error)) return FALSE;
    disarm_commit_limit(*native);
    bool handled = false;
    guarded([&] { handled = app_of(native).load_failed(native->id, text_of(failing_uri)); });
    return handled;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    guarded([&] { app_of(native).close_requested(native->id); });
    return TRUE; // the core destroys the window unless a handler prevented it
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    guarded([&] { native->toolkit->window_destroyed(native); });
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    native->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    native->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    return FALSE;
}

void on_menu_changed(GMenuModel* model, gint, gint, gint, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    gtk_widget_set_visible(native->menubar, g_menu_model_get_n_items(model) > 0);
}

// With the shell's file drop on, a drop of files is taken before the web view
// sees it and reported as a window event.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    if (!native->file_drop) return FALSE;
    const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    if (!g_list_find(gdk_drag_context_list_targets(context), uri_list)) return FALSE;
    native->taking_drop = true;
    gtk_drag_get_data(widget, context, uri_list, time);
    g_signal_stop_emission_by_name(widget, "drag-drop");
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    if (!native->taking_drop) return;
    native->taking_drop = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** uri = uris; *uri; ++uri)
            if (Chars path{g_filename_from_uri(*uri, nullptr, nullptr)}) paths.emplace_back(path.get());
        g_strfreev(uris);
    }
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (paths.empty()) return;
    guarded([&] { app_of(native).files_dropped(native->id, std::move(paths)); });
}

void connect_signals(NativeWindow& native) {
    g_signal_connect(native.view, "decide-policy", G_CALLBACK(on_decide_policy), &native);
    g_signal_connect(native.view, "create", G_CALLBACK(on_create), &native);
    g_signal_connect(native.view, "button-press-event", G_CALLBACK(on_press), &native);
    g_signal_connect(native.view, "key-press-event", G_CALLBACK(on_press), &native);
    g_signal_connect(native.view, "load-changed", G_CALLBACK(on_load_changed), &native);
    g_signal_connect(native.view, "load-failed", G_CALLBACK(on_load_failed), &native);
    g_signal_connect(native.view, "drag-drop", G_CALLBACK(on_drag_drop), &native);
    g_signal_connect(native.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &native);
    g_signal_connect(native.window, "delete-event", G_CALLBACK(on_delete), &native);
    g_signal_connect(native.window, "destroy", G_CALLBACK(on_destroy), &native);
    g_signal_connect(native.window, "window-state-event", G_CALLBACK(on_window_state), &native);
    g_signal_connect(native.toolkit->menu_model, "items-changed", G_CALLBACK(on_menu_changed), &native);
}

int logical(double units) {
    return static_cast<int>(std::lround(units));
}

struct EvalDone {
    std::function<void(Result<std::string>)> done;
};

void on_eval_finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvalDone> call(static_cast<EvalDone*>(data));
    GError* raw_error = nullptr;
    auto value =
        Ref<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    ErrorPtr error(raw_error);
    Result<std::string> outcome = fail("the script failed");
    if (error) {
        outcome = fail(text_of(error->message));
    } else if (value) {
        Chars json{jsc_value_to_json(value.get(), 0)};
        outcome = json ? std::string(json.get()) : std::string("null"); // undefined and functions have no JSON
    }
    guarded([&] { call->done(std::move(outcome)); });
}

} // namespace

void Toolkit::create_window(const core::WindowPlan& plan) {
    auto owned = std::make_unique<NativeWindow>();
    NativeWindow& native = *owned;
    native.toolkit = this;
    native.id = plan.id;
    native.file_drop = plan.file_drop;
    native.commit_limit = plan.commit_limit;

    auto settings = Ref<WebKitSettings>::adopt(webkit_settings_new());
    // WebKit's own pop-up blocker stays out of the way: "create" sees every
    // request and the core refuses those the user did not start, so the rule
    // is one and ours; the web view opens no window of its own.
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    if (!plan.background_throttling) switch_off_throttling(settings.get());
    if (compositing == core::Compositing::off)
        webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    auto content = Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    native.content = content.get();
    native.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings",
                                               settings.get(), "user-content-manager", content.get(), nullptr));
    setup_channel(native);
    for (const auto& script : plan.scripts) {
        WebKitUserScript* user_script = webkit_user_script_new(
            script.source.c_str(),
            script.all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), user_script);
        webkit_user_script_unref(user_script);
    }

    native.window = gtk_application_window_new(gtk_app);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(native.window), FALSE);
    gtk_window_set_title(GTK_WINDOW(native.window), plan.title.c_str());
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    native.menubar = gtk_menu_bar_new_from_model(G_MENU_MODEL(menu_model));
    gtk_box_pack_start(GTK_BOX(box), native.menubar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(native.view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(native.window), box);
    gtk_widget_show_all(box);
    gtk_widget_set_visible(native.menubar, g_menu_model_get_n_items(G_MENU_MODEL(menu_model)) > 0);

    // The inner size is the web view's; the window adds its menu bar.
    int menubar_height = 0;
    if (gtk_widget_get_visible(native.menubar))
        gtk_widget_get_preferred_height(native.menubar, nullptr, &menubar_height);
    gtk_window_set_default_size(GTK_WINDOW(native.window), logical(plan.inner_size.width),
                                logical(plan.inner_size.height) + menubar_height);
    if (plan.min_inner_size)
        gtk_widget_set_size_request(GTK_WIDGET(native.view), logical(plan.min_inner_size->width),
                                    logical(plan.min_inner_size->height));

    connect_signals(native);
    hold_context_menu(native);
    windows.emplace(native.id, std::move(owned));

    webkit_web_view_load_uri(native.view, plan.address.c_str());
    if (plan.visible) gtk_window_present(GTK_WINDOW(native.window));
}

void Toolkit::window_destroyed(NativeWindow* native) {
    // Disconnect first, so nothing calls into the record while it goes.
    g_signal_handlers_disconnect_by_data(native->view, native);
    g_signal_handlers_disconnect_by_data(native->content, native);
    g_signal_handlers_disconnect_by_data(native->window, native);
    g_signal_handlers_disconnect_by_data(menu_model, native);
    const std::uint64_t id = native->id;
    guarded([&] { app->window_destroyed(id); });
    windows.erase(id);
}

void Toolkit::show(std::uint64_t id) {
    if (NativeWindow* native = window(id)) gtk_widget_show(native->window);
}

void Toolkit::hide(std::uint64_t id) {
    if (NativeWindow* native = window(id)) gtk_widget_hide(native->window);
}

void Toolkit::unminimize(std::uint64_t id) {
    if (NativeWindow* native = window(id)) gtk_window_deiconify(GTK_WINDOW(native->window));
}

void Toolkit::focus(std::uint64_t id) {
    if (NativeWindow* native = window(id)) gtk_window_present(GTK_WINDOW(native->window));
}

void Toolkit::close(std::uint64_t id) {
    if (NativeWindow* native = window(id)) gtk_window_close(GTK_WINDOW(native->window));
}

void Toolkit::destroy(std::uint64_t id) {
    if (NativeWindow* native = window(id)) gtk_widget_destroy(native->window);
}

void Toolkit::eval(std::uint64_t id, const std::string& script, std::function<void(Result<std::string>)> done) {
    NativeWindow* native = window(id);
    if (!native) {
        if (done) done(fail("the window is gone"));
        return;
    }
    if (!done) {
        webkit_web_view_evaluate_javascript(native->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
        return;
    }
    webkit_web_view_evaluate_javascript(native->view, script.c_str(), -1, nullptr, nullptr, nullptr, on_eval_finished,
                                        new EvalDone{std::move(done)});
}

void Toolkit::navigate(std::uint64_t id, const std::string& url) {
    if (NativeWindow* native = window(id)) webkit_web_view_load_uri(native->view, url.c_str());
}

bool Toolkit::is_visible(std::uint64_t id) {
    NativeWindow* native = window(id);
    // A minimised window still counts: it waits in the task bar, and the user
    // reckons it among the open ones.
    return native && gtk_widget_get_visible(native->window);
}

bool Toolkit::is_focused(std::uint64_t id) {
    NativeWindow* native = window(id);
    return native && gtk_window_is_active(GTK_WINDOW(native->window));
}

std::string Toolkit::url(std::uint64_t id) {
    NativeWindow* native = window(id);
    return native ? text_of(webkit_web_view_get_uri(native->view)) : std::string();
}

} // namespace platform::shell::gtk
