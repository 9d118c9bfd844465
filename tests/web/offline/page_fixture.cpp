/*
 * Runs a real WebKit view of the offline page and a local HTTPS server on the one GLib main
 * context, so every wait spins that context through wait_for until a condition holds or a deadline
 * passes. The server picks each answer from its plan by the number of requests so far, and keeps
 * stalled messages paused until release answers them with 500. The page registers the kelmora
 * scheme, whose handler serves the compiled-in asset table under a policy built from the live
 * origin, and accepts the same certificate the server loads. TempDir creates a fresh folder and
 * runs the test CA script into its ca subfolder.
 */
#include "page_fixture.hpp"

#include <cstdlib>
#include <stdexcept>

#include "offline/assets.hpp"
#include "platform/assets/serve.hpp"

namespace web {

namespace fs = std::filesystem;

// done is checked before each iteration, so a condition that already holds returns true without
// running the loop, and an expired deadline returns false even if done would hold on the next
// pass.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A short timer wakes the loop up so the deadline is seen even when idle.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ok = false;
            break;
        }
        // Blocks until some source is ready; the 10 ms tick makes sure one always is, so with
        // nothing else pending a 1 s limit ends within about 10 ms of its deadline.
        g_main_context_iteration(nullptr, TRUE);
    }
    // The tick must go, or it would keep firing every 10 ms after the wait and keep waking later
    // iterations.
    g_source_remove(tick);
    return ok;
}

// --- the HTTPS server -------------------------------------------------------

namespace {

Ref<GTlsCertificate> server_certificate(const fs::path& dir) {
    GError* error = nullptr;
    Ref<GTlsCertificate> cert(
        g_tls_certificate_new_from_files((dir / "server.pem").c_str(), (dir / "server.key").c_str(), &error));
    if (!cert) {
        // The error pointer is guarded, so a message is built even when none was set.
        std::string message = error ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("cannot load the test certificate: " + message);
    }
    return cert;
}

// Status 500 with a fixed HTML body; the body is static memory that libsoup neither copies nor
// frees, and sizeof minus one leaves out the terminating zero.
void answer_500(SoupServerMessage* message) {
    static constexpr char body[] = "<!doctype html><title>dashboard</title><p>server error";
    soup_server_message_set_status(message, 500, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, body, sizeof body - 1);
}

} // namespace

HttpsServer::HttpsServer(const fs::path& certificates, std::vector<Answer> plan) : plan_(std::move(plan)) {
    auto cert = server_certificate(certificates);
    server_.reset(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "tls-certificate", cert.get(), nullptr)));
    soup_server_add_handler(server_.get(), nullptr, &HttpsServer::on_request, this, nullptr);
    GError* error = nullptr;
    const auto options = static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS);
    // Port 0 lets the system choose a free port, which is read back from the listening URIs below.
    if (!soup_server_listen_local(server_.get(), 0, options, &error)) {
        std::string message = error->message;
        g_clear_error(&error);
        throw std::runtime_error("cannot listen: " + message);
    }
    GSList* uris = soup_server_get_uris(server_.get());
    origin_ = "https://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

// Disconnecting first stops new requests; clearing the list then drops the held references to
// stalled messages without answering them.
HttpsServer::~HttpsServer() {
    soup_server_disconnect(server_.get());
    stalled_.clear();
}

void HttpsServer::on_request(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, void* data) {
    auto* self = static_cast<HttpsServer*>(data);
    // The request count picks the plan entry and the last entry repeats: with plan {drop,
    // error_500} the first request is dropped and the second and every later one gets 500.
    const Answer answer = self->plan_.at(std::min(self->requests_, self->plan_.size() - 1));
    // Every request is counted whatever its answer, so requests() includes dropped and stalled
    // ones.
    ++self->requests_;
    switch (answer) {
    case Answer::error_500:
        answer_500(message);
        break;
    case Answer::drop: {
        // Stealing the connection takes it from libsoup, so closing it sends no response at all
        // and the client fails at once.
        GIOStream* stream = soup_server_message_steal_connection(message);
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
        break;
    }
    case Answer::stall:
        // Pausing keeps any response from going out; the extra reference keeps the message alive
        // until release or destruction.
        soup_server_message_pause(message);
        self->stalled_.emplace_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
        break;
    }
}

// Each stalled message gets the 500 answer before it is unpaused, so that answer is what goes out;
// the list is then emptied, so a second call does nothing.
void HttpsServer::release() {
    for (auto& message : stalled_) {
        answer_500(message.get());
        soup_server_message_unpause(message.get());
    }
    stalled_.clear();
}

// --- the web view -----------------------------------------------------------

namespace {

// Owned by the web context through the destroy callback given when the scheme is registered.
struct SchemeData {
    std::string policy;
};

void finish_with(WebKitURISchemeRequest* request, const platform::assets::Response& r) {
    // The body is copied into GLib memory freed with g_free, so the stream does not depend on r
    // after this returns.
    Ref<GInputStream> stream(g_memory_input_stream_new_from_data(g_memdup2(r.body.data(), r.body.size()),
                                                                 static_cast<gssize>(r.body.size()), g_free));
    Ref<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(r.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(r.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : r.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        // Content-Type is both kept among the headers and set as the response's own content type.
        if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// An exception from serving finishes the request with an I/O error rather than letting it pass
// through WebKit's C callback.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    try {
        const auto& scheme = *static_cast<const SchemeData*>(data);
        finish_with(request, platform::assets::serve_uri(offline::asset_table(),
                                                         webkit_uri_scheme_request_get_uri(request), scheme.policy));
    } catch (const std::exception& e) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
}

// Shared by eval and its callback: done is set when evaluation ends either way, and value stays
// empty when it fails.
struct EvalResult {
    bool done = false;
    std::optional<std::string> value;
};

void on_eval_done(GObject* view, GAsyncResult* result, gpointer data) {
    // The caller may have stopped waiting: the result is shared, never on its stack.
    std::unique_ptr<std::shared_ptr<EvalResult>> out(static_cast<std::shared_ptr<EvalResult>*>(data));
    GError* error = nullptr;
    Ref<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
    if (value) {
        gchar* text = jsc_value_to_string(value.get());
        (*out)->value = text;
        g_free(text);
    }
    g_clear_error(&error);
    (*out)->done = true;
}

// Collects each policy violation as "directive blockedURI" in window.__violations for tests to
// read.
constexpr char record_violations[] = "window.__violations = [];"
                                     "document.addEventListener('securitypolicyviolation',"
                                     " e => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));";

void add_script(WebKitUserContentManager* manager, const std::string& source) {
    // Injected into the top frame at document start, so the globals exist before any of the page's
    // own scripts read them.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

} // namespace

OfflinePage::OfflinePage(const fs::path& certificates, std::optional<std::string> address,
                         const std::string& live_origin) {
    // GTK is set up once per process; the static keeps the first result, so a failed init makes
    // every later page throw too.
    static bool gtk_ready = gtk_init_check(nullptr, nullptr);
    if (!gtk_ready) throw std::runtime_error("no display");

    policy_ = "default-src 'self'; img-src 'self'; style-src 'self'; connect-src 'self' ipc: http://ipc.localhost " +
              live_origin + " http://localhost:*";
    // An ephemeral data manager keeps stored data from one page out of the next.
    Ref<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
    context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
    auto* scheme = new SchemeData{policy_};
    webkit_web_context_register_uri_scheme(context_.get(), "kelmora", on_scheme_request, scheme,
                                           [](gpointer p) { delete static_cast<SchemeData*>(p); });
    auto cert = server_certificate(certificates);
    webkit_web_context_allow_tls_certificate_for_host(context_.get(), cert.get(), "127.0.0.1");

    Ref<WebKitUserContentManager> content(webkit_user_content_manager_new());
    add_script(content.get(), record_violations);
    if (address) add_script(content.get(), "window.__kelmoraDesktopAddress = " + nlohmann::json(*address).dump() + ";");

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                         content.get(), nullptr));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(view_, "kelmora://localhost/");
    // Waits up to 20 s for the first load to end before the constructor returns.
    wait_for([this] { return !webkit_web_view_is_loading(view_); }, 20s);
}

OfflinePage::~OfflinePage() {
    // Destroying the window also destroys the view it owns; the loop then runs up to 1 s so
    // pending teardown work is processed while context_ still exists.
    if (window_) gtk_widget_destroy(window_);
    wait_for([] { return !g_main_context_pending(nullptr); }, 1s);
}

std::optional<std::string> OfflinePage::eval(const std::string& script) {
    auto result = std::make_shared<EvalResult>();
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, on_eval_done,
                                        new std::shared_ptr<EvalResult>(result));
    if (!wait_for([&] { return result->done; }, 10s)) return std::nullopt;
    return result->value;
}

nlohmann::json OfflinePage::state() {
    const auto text = eval("JSON.stringify({status: document.getElementById('status').textContent,"
                           " help_hidden: document.getElementById('help').hidden,"
                           " retry_hidden: document.getElementById('retry').hidden})");
    // A failed eval gives null; parse with exceptions off gives a discarded value for text that is
    // not JSON.
    if (!text) return nullptr;
    return nlohmann::json::parse(*text, nullptr, false);
}

std::string OfflinePage::uri() const {
    const char* uri = webkit_web_view_get_uri(view_);
    // Empty when the view has no URI yet.
    return uri ? uri : "";
}

bool OfflinePage::can_go_back() const {
    return webkit_web_view_can_go_back(view_);
}

// --- temporary folder -------------------------------------------------------

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "offline-page-XXXXXX").string();
    // mkdtemp fills in the six X characters in place, which is why the pattern is a mutable
    // string.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // Both paths are wrapped in single quotes so a path with spaces stays one shell argument.
    const std::string command =
        "'" KELMORA_SOURCE_DIR "/tests/support/make_test_ca.sh' '" + (path_ / "ca").string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make_test_ca.sh failed");
}

TempDir::~TempDir() {
    // Removal errors are ignored so the destructor never throws.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

} // namespace web
