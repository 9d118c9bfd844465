// The backend's loop: the toolkit's start, the GTK application, posting to
// the main thread and the termination signals.

#include "gtk/toolkit.hpp"

#include <glib-unix.h>

#include <csignal>

#include "gtk/extra_ca.hpp"
#include "gtk/gobject.hpp"

namespace platform::shell {
namespace gtk {
namespace {

gboolean run_posted(gpointer data) {
    guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

gboolean on_termination_signal(gpointer data) {
    // The session's end and a plain kill are the user's Quit: no exit request.
    static_cast<Toolkit*>(data)->app->finish(0);
}

void on_activate(GApplication*, gpointer data) {
    guarded([&] { static_cast<Toolkit*>(data)->app->activate(); });
}

void set_default_icon(const WindowIcon& icon) {
    const std::size_t size = std::size_t(icon.width) * icon.height * 4;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != size) return;
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), size); // compiled-in, never freed
    auto pixbuf = Ref<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                                  int(icon.height), int(icon.width * 4)));
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf.get());
}

} // namespace

Toolkit::~Toolkit() {
    // A build that failed leaves no signal source pointing at a toolkit that is gone.
    for (guint source : signal_sources)
        g_source_remove(source);
}

Status Toolkit::start(detail::AppState& state) {
    app = &state;
    const Context& context = state.context;
    // Before anything loads GIO's modules, so the web view's processes see it.
    if (!context.extra_ca_file.empty()) trust_extra_ca(context.extra_ca_file);

    if (!gtk_init_check(nullptr, nullptr)) return fail("the display cannot be opened: GTK could not be initialised");

    const std::string& id = context.config.identifier;
    gtk_app =
        gtk_application_new(g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr, G_APPLICATION_NON_UNIQUE);
    GError* raw_error = nullptr;
    if (!g_application_register(G_APPLICATION(gtk_app), nullptr, &raw_error)) {
        ErrorPtr error(raw_error);
        return fail("the application cannot be registered: " + text_of(error ? error->message : nullptr));
    }
    // Windows come and go; the loop ends only through the shell.
    g_application_hold(G_APPLICATION(gtk_app));

    if (auto made = make_web_context(); !made) return made;

    menu_model = g_menu_new();
    add_platform_actions();
    set_default_icon(context.default_window_icon);

    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        signal_sources.push_back(g_unix_signal_add(signal, on_termination_signal, this));
    return {};
}

void Toolkit::run() {
    g_signal_connect(gtk_app, "activate", G_CALLBACK(on_activate), this);
    g_application_run(G_APPLICATION(gtk_app), 0, nullptr);
}

void Toolkit::quit() {
    g_application_release(G_APPLICATION(gtk_app));
    g_application_quit(G_APPLICATION(gtk_app));
}

void Toolkit::post(std::function<void()> job) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(job)), free_posted);
}

NativeWindow* Toolkit::window(std::uint64_t id) {
    auto it = windows.find(id);
    return it == windows.end() ? nullptr : it->second.get();
}

NativeWindow* Toolkit::window_of(GtkWindow* gtk_window) {
    for (auto& [id, native] : windows)
        if (native->window == GTK_WIDGET(gtk_window)) return native.get();
    return nullptr;
}

NativeWindow* Toolkit::window_of(WebKitWebView* view) {
    for (auto& [id, native] : windows)
        if (native->view == view) return native.get();
    return nullptr;
}

NativeWindow* Toolkit::focused() {
    GtkWindow* active = gtk_application_get_active_window(gtk_app);
    return active ? window_of(active) : nullptr;
}

} // namespace gtk

Result<App> AppBuilder::build(Context context) {
    return build_on(std::move(context), std::make_unique<gtk::Toolkit>());
}

} // namespace platform::shell
