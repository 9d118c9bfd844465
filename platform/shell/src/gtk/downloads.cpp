// Downloads that pages start: asked of the window's download handler, then
// saved in the user's download folder under a temporary name and moved to
// the page's name (or a numbered one) once complete. A refused, failed or
// cancelled download leaves nothing behind.

#include <memory>

#include "core/downloads.hpp"
#include "gtk/gobject.hpp"
#include "gtk/toolkit.hpp"

namespace platform::shell::gtk {
namespace {

namespace fs = std::filesystem;

// One download's way to its file; owned by the download object.
struct Saving {
    bool allowed = false;
    bool failed = false;
    fs::path partial; // where WebKit writes; empty until placed
    std::string name;
};

// The XDG download folder; its usual place in the home folder when the user
// has named none.
fs::path download_folder() {
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
    return fs::path(g_get_home_dir()) / "Downloads";
}

bool allowed(Toolkit* toolkit, WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    NativeWindow* native = view ? toolkit->window_of(view) : nullptr;
    if (!native) return false;
    const std::string page = text_of(webkit_web_view_get_uri(view));
    const std::string url = text_of(webkit_uri_request_get_uri(webkit_download_get_request(download)));
    return toolkit->app->download_allowed(native->id, page, url);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* saving = static_cast<Saving*>(data);
    bool placed = false;
    guarded([&] {
        if (!saving || !saving->allowed) return;
        auto partial = core::reserve_partial(download_folder());
        if (!partial) return;
        saving->partial = std::move(*partial);
        saving->name = core::download_name(text_of(suggested));
        placed = true;
    });
    if (!placed) {
        webkit_download_cancel(download);
        return TRUE; // WebKit's own choice of place never applies
    }
    // The empty file reserved the name; WebKit writes over it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, saving->partial.c_str());
    return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
    if (auto* saving = static_cast<Saving*>(data)) saving->failed = true;
}

// Also after a failure, which comes first.
void on_finished(WebKitDownload*, gpointer data) {
    auto* saving = static_cast<Saving*>(data);
    if (!saving || saving->partial.empty()) return;
    guarded([&] {
        if (saving->failed) {
            std::error_code ignored;
            fs::remove(saving->partial, ignored);
        } else {
            (void)core::keep_download(saving->partial, saving->name); // removes the file when it fails
        }
    });
    saving->partial.clear();
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* toolkit = static_cast<Toolkit*>(data);
    Saving* saving = nullptr; // none: refused
    guarded([&] {
        auto made = std::make_unique<Saving>();
        made->allowed = allowed(toolkit, download);
        saving = made.release();
    });
    if (saving)
        g_object_set_data_full(G_OBJECT(download), "kelmora-saving", saving,
                               [](gpointer p) { delete static_cast<Saving*>(p); });
    // Connected in any case, so WebKit's own choice of place never applies.
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), saving);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), saving);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), saving);
    if (!saving || !saving->allowed) webkit_download_cancel(download);
}

} // namespace

void Toolkit::watch_downloads() {
    g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), this);
}

} // namespace platform::shell::gtk
