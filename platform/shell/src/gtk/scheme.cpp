// The web context shared by every window, with the asset scheme served by the
// provider of the generated context.

#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>

#include "gtk/gobject.hpp"
#include "gtk/rendering.hpp"
#include "gtk/toolkit.hpp"
#include "platform/bundle.hpp"

namespace platform::shell::gtk {
namespace {

// Header names compare without regard to case, byte by byte after tolower; strings of different
// lengths are never equal.
bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

void respond(WebKitURISchemeRequest* request, AssetResponse answer) {
    // The body moves onto the heap so the GBytes can point into it without a copy; the free func
    // deletes the string once the last reference to the bytes goes.
    auto* body = new std::string(std::move(answer.body));
    const gsize size = body->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    auto stream = Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    // The memory stream holds its own reference to the bytes, so dropping ours leaves the body
    // alive until WebKit has read it.
    g_bytes_unref(bytes);

    auto response = Ref<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), gint64(size)));
    webkit_uri_scheme_response_set_status(response.get(), guint(answer.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        // A Content-Type header, in any case such as content-type, also sets the response's
        // content type.
        if (same_name(name, "Content-Type")) webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The core answers on the main thread; the request is kept until then. A
// request whose answer never comes (the process is ending) is left alone.
void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* toolkit = static_cast<Toolkit*>(data);
    guarded([&] {
        const std::string uri = text_of(webkit_uri_scheme_request_get_uri(request));
        // The extra reference keeps the request alive until the core's callback answers it; the
        // callback drops it after finishing.
        g_object_ref(request);
        toolkit->app->asset_request(uri, [request](AssetResponse answer) {
            respond(request, std::move(answer));
            g_object_unref(request);
        });
    });
}

} // namespace

Status Toolkit::make_web_context() {
    Ref<WebKitWebsiteDataManager> manager;
    const std::string& identifier = app->context.config.identifier;
    // With no identifier, or no data directory for it, the context keeps nothing on disk.
    const auto data_dir = identifier.empty() ? std::nullopt : platform::app_data_dir(identifier);
    if (data_dir) {
        const std::string data = (*data_dir / "webkit").string();
        // Cached data goes under the user cache directory by identifier, apart from the persistent
        // data.
        const std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / identifier / "webkit").string();
        manager = Ref<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    } else {
        manager = Ref<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
    }
    web_context = webkit_web_context_new_with_website_data_manager(manager.get());
    if (!web_context) return fail("the web context cannot be made");
    // Software-only GL, hardware GL or no answer from EGL picks the compositing mode through the
    // core.
    compositing = core::compositing_for(software_gl());

    const std::string scheme(asset_scheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_asset_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // A secure context, so its pages may reach https origins without mixed-content blocks.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // CORS-enabled makes WebKit apply CORS rules to cross-origin requests on this scheme instead
    // of blocking them.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    watch_downloads();
    return {};
}

} // namespace platform::shell::gtk
