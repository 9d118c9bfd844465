/*
 * Runs a real WebKitGTK view in a GTK window for tests and records what the page does. The
 * constructor builds an ephemeral web context, a user-content manager and the view, and connects
 * the view's signals with `this` as user data. Those static callbacks only update state:
 * `loads_finished_`, `load_error_`, `crashed_`, `calls_`, `held_`, `records_` and `navigations_`.
 * Every wait then spins the default main context until that state changes or the time runs out.
 * Page calls made through the injected stub become `Call` entries whose replies are kept in `Held`
 * objects until `answer()` sends a value or an error.
 */
#include "harness/web_view.hpp"

#include <memory>
#include <utility>

namespace web {

namespace {

// These two names must match the `messageHandlers` names in `invoke_stub` and the detailed signal
// names in `install_invoke`. Renaming one of them means renaming all three.
constexpr const char* invoke_handler = "kelmoraTestInvoke";
constexpr const char* record_handler = "kelmoraTestRecord";

// The test stand-in for the page-side invoke function: a promise that
// resolves with the handler's JSON answer or rejects with its error text.
constexpr std::string_view invoke_stub = R"JS((() => {
    const invoke = window.webkit.messageHandlers.kelmoraTestInvoke;
    const record = window.webkit.messageHandlers.kelmoraTestRecord;
    window.__kelmoraInvoke = function (command, payload) {
        return invoke
            .postMessage({ command: String(command), payload: payload === undefined ? null : payload, url: location.href })
            .catch((error) => { throw error instanceof Error ? error.message : String(error); });
    };
    window.__kelmoraTestRecord = (value) => record.postMessage(value === undefined ? null : value);
})();)JS";

// Parses with exceptions off, so malformed text yields a discarded value, which is turned into
// null. For example, "{" gives null, and so does a null pointer.
nlohmann::json parse_json(const char* text) {
    if (!text) return nullptr;
    auto value = nlohmann::json::parse(text, nullptr, false);
    return value.is_discarded() ? nlohmann::json(nullptr) : value;
}

// Undefined and a missing value both become null. Anything else is serialised by JavaScriptCore
// without indentation and parsed back. If the serialiser gives no text, the result is null through
// `parse_json`.
nlohmann::json to_json(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value)) return nullptr;
    CharPtr text(jsc_value_to_json(value, 0));
    return parse_json(text.get());
}

} // namespace

// A reply kept for a later answer, with the context its value is made in.
// Dropping an unanswered one makes WebKit answer undefined.
struct WebView::Held {
    // Takes its own references to the context and the reply, so both outlive the signal emission
    // that delivered them. The destructor drops the reply.
    Held(JSCContext* context_in, WebKitScriptMessageReply* reply_in)
        : context(retain(context_in)), reply(webkit_script_message_reply_ref(reply_in)) {}
    ~Held() { webkit_script_message_reply_unref(reply); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    // Kept so that `answer()` can build the reply's value in the same JavaScript context as the
    // calling page.
    Ref<JSCContext> context;
    WebKitScriptMessageReply* reply;
};

struct WebView::Scheme {
    SchemeHandler handler;

    // Static and noexcept because WebKit calls it as a C callback with the `Scheme` pointer given
    // in `register_scheme`. Each request is finished once: with the resource, with "not found"
    // when the handler returns nothing, or with a failure when anything throws.
    static void serve(WebKitURISchemeRequest* request, gpointer data) noexcept {
        try {
            auto* self = static_cast<Scheme*>(data);
            const std::string uri = webkit_uri_scheme_request_get_uri(request);
            auto resource = self->handler(uri);
            if (!resource) {
                GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "nothing at %s", uri.c_str());
                webkit_uri_scheme_request_finish_error(request, error);
                g_error_free(error);
                return;
            }
            // The body is copied into `GBytes`. The memory stream keeps its own reference, so the
            // local one is dropped at once.
            GBytes* bytes = g_bytes_new(resource->body.data(), resource->body.size());
            Ref<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
            g_bytes_unref(bytes);
            Ref<WebKitURISchemeResponse> response =
                adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(resource->body.size())));
            webkit_uri_scheme_response_set_content_type(response.get(), resource->mime_type.c_str());
            // The handler's status is sent as given. A resource with status 404 and a body is
            // still served as a response, not as a load error.
            webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(resource->status), nullptr);
            if (!resource->headers.empty()) {
                SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
                for (const auto& [name, value] : resource->headers)
                    soup_message_headers_append(headers, name.c_str(), value.c_str());
                webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes them
            }
            webkit_uri_scheme_request_finish_with_response(request, response.get());
        } catch (...) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "the scheme handler failed");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
        }
    }
};

// Delegates with the default `Options`: an offscreen window of 1024 by 768.
WebView::WebView() : WebView(Options{}) {}

// `ensure_toolkit` must run before any GTK or WebKit call. Each view gets its own ephemeral
// context, so cookies, storage, schemes and trusted certificates are never shared between views.
WebView::WebView(Options options) {
    ensure_toolkit();
    context_ = adopt(webkit_web_context_new_ephemeral());
    content_ = adopt(webkit_user_content_manager_new());
    WebKitSettings* settings = webkit_settings_new();
    // Page errors show up in the test's output.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    // The context, the content manager and the settings are construct-time properties, so they are
    // passed to `g_object_new`. The view keeps its own references, which is why the settings are
    // released right after.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                         content_.get(), "settings", settings, nullptr));
    g_object_unref(settings);
    // Once added to the window, the view is owned by it. Destroying the window in the destructor
    // destroys the view.
    window_ = options.window == Window::offscreen ? gtk_offscreen_window_new() : gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);

    // All five handlers get `this` as data, which lets the destructor remove them with one
    // disconnect by data.
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_crashed), this);
}

WebView::~WebView() {
    // Disconnect first so no signal reaches a half-destroyed object.
    g_signal_handlers_disconnect_by_data(view_, this);
    // The content manager's handlers from `install_invoke` also point at `this`, and `content_`
    // can still be alive after this object is gone.
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    // Releases unanswered replies while the view still exists, before the window and the view go
    // away.
    held_.clear();
    gtk_widget_destroy(window_);
}

// On failure the certificate is null and `raw` is set. `ErrorPtr` frees the error on both paths,
// and the error's message is read only in the failing case.
platform::Status WebView::trust_certificate(const std::filesystem::path& pem, const std::string& host) {
    GError* raw = nullptr;
    Ref<GTlsCertificate> certificate = adopt(g_tls_certificate_new_from_file(pem.c_str(), &raw));
    ErrorPtr error(raw);
    if (!certificate) return platform::fail("cannot read " + pem.string() + ": " + error->message);
    webkit_web_context_allow_tls_certificate_for_host(context_.get(), certificate.get(), host.c_str());
    return {};
}

// Stops at the first host that fails and returns that error. Test pages may address the server by
// either name.
platform::Status WebView::trust_test_server(const HttpsServer& server) {
    for (const char* host : {"localhost", "127.0.0.1"}) {
        if (auto trusted = trust_certificate(server.certificate(), host); !trusted) return trusted;
    }
    return {};
}

// The `string_view` is copied because WebKit needs a null-terminated string. An empty `world`
// selects the main world. The content manager keeps its own reference to the script, so it is
// released after adding.
void WebView::add_script(std::string_view source, Frames frames, Injection when, const std::string& world) {
    const std::string text(source);
    const auto injected =
        frames == Frames::all ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    const auto time = when == Injection::document_start ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                        : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
    WebKitUserScript* script =
        world.empty() ? webkit_user_script_new(text.c_str(), injected, time, nullptr, nullptr)
                      : webkit_user_script_new_for_world(text.c_str(), injected, time, world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
}

// Every call replaces the handler. Registration and stub injection happen only on the first call,
// so a second call just swaps the handler. The stub reaches only documents loaded after this call.
void WebView::install_invoke(CommandHandler handler) {
    handler_ = std::move(handler);
    if (invoke_installed_) return;
    invoke_installed_ = true;
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), invoke_handler, nullptr);
    webkit_user_content_manager_register_script_message_handler(content_.get(), record_handler);
    g_signal_connect(content_.get(), "script-message-with-reply-received::kelmoraTestInvoke", G_CALLBACK(on_invoke),
                     this);
    g_signal_connect(content_.get(), "script-message-received::kelmoraTestRecord", G_CALLBACK(on_record), this);
    add_script(invoke_stub, Frames::all, Injection::document_start);
}

// Each `Scheme` lives in its own heap block, so the pointer handed to WebKit stays valid when
// `schemes_` grows.
void WebView::register_scheme(const std::string& scheme, SchemeHandler handler) {
    auto& entry = schemes_.emplace_back(std::make_unique<Scheme>(Scheme{std::move(handler)}));
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), &Scheme::serve, entry.get(), nullptr);
}

// An empty function allows every navigation; `on_decide_policy` checks for it.
void WebView::set_navigation_filter(std::function<bool(const std::string&)> allow) {
    allow_navigation_ = std::move(allow);
}

// Ends on a load finished after `finished_before`, on the end of the web process, or on a recorded
// load error. The ending process is reported before the load error. For example, with
// `finished_before` 2, a finish signal that raises the count to 3 ends the wait successfully
// unless an error was also recorded.
platform::Status WebView::wait_for_finish(std::size_t finished_before, std::chrono::milliseconds timeout) {
    if (!kelmora::test::eventually_on_main_context(
            [&] { return loads_finished_ > finished_before || crashed_ || !load_error_.empty(); }, timeout)) {
        return platform::fail("the page did not finish loading in time (" + uri() + ")");
    }
    if (crashed_) return platform::fail("the web process ended");
    if (!load_error_.empty()) return platform::fail(load_error_);
    return {};
}

platform::Status WebView::load(const std::string& url, std::chrono::milliseconds timeout) {
    // The count is taken before the load starts, so a finish delivered during the wait is counted.
    // Clearing the error keeps an earlier load's failure from failing this one.
    const auto before = loads_finished_;
    load_error_.clear();
    webkit_web_view_load_uri(view_, url.c_str());
    return wait_for_finish(before, timeout);
}

platform::Status WebView::load_html(const std::string& html, const std::string& base_uri,
                                    std::chrono::milliseconds timeout) {
    const auto before = loads_finished_;
    load_error_.clear();
    webkit_web_view_load_html(view_, html.c_str(), base_uri.c_str());
    return wait_for_finish(before, timeout);
}

platform::Status WebView::reload(std::chrono::milliseconds timeout) {
    const auto before = loads_finished_;
    load_error_.clear();
    webkit_web_view_reload(view_);
    return wait_for_finish(before, timeout);
}

// Starts nothing. Only a load that finishes after this call counts, such as a navigation begun by
// a page script.
platform::Status WebView::wait_for_load(std::chrono::milliseconds timeout) {
    const auto before = loads_finished_;
    load_error_.clear();
    return wait_for_finish(before, timeout);
}

platform::Result<nlohmann::json> WebView::run(std::string_view body, std::chrono::milliseconds timeout) {
    return execute(Kind::async_function, body, timeout);
}

platform::Result<nlohmann::json> WebView::evaluate(std::string_view script, std::chrono::milliseconds timeout) {
    return execute(Kind::script, script, timeout);
}

// The `Outcome` is shared through a heap `shared_ptr` passed as user data. If the wait times out
// and this function returns, the late callback still writes into a live object. The `kind` field
// tells the callback which finish function matches the call.
platform::Result<nlohmann::json> WebView::execute(Kind kind, std::string_view text, std::chrono::milliseconds timeout) {
    struct Outcome {
        Kind kind = Kind::script;
        bool done = false;
        nlohmann::json value;
        std::string error;
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->kind = kind;
    Ref<GCancellable> cancel = adopt(g_cancellable_new());
    const std::string source(text);
    // The lambda captures nothing, so it converts to the C callback type. That is why all of its
    // state arrives through `data`.
    const auto finished = [](GObject* view, GAsyncResult* result, gpointer data) noexcept {
        std::unique_ptr<std::shared_ptr<Outcome>> held(static_cast<std::shared_ptr<Outcome>*>(data));
        auto& state = **held;
        GError* raw = nullptr;
        Ref<JSCValue> value =
            adopt(state.kind == Kind::script
                      ? webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw)
                      : webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw));
        ErrorPtr error(raw);
        try {
            if (error) {
                state.error = error->message;
            } else {
                state.value = to_json(value.get());
            }
        } catch (...) {
            state.error = "cannot read the result";
        }
        state.done = true;
    };
    // Ownership of this heap pointer passes to the callback, which deletes it through its
    // `unique_ptr`.
    auto* data = new std::shared_ptr<Outcome>(outcome);
    const auto length = static_cast<gssize>(source.size());
    if (kind == Kind::script) {
        webkit_web_view_evaluate_javascript(view_, source.c_str(), length, nullptr, nullptr, cancel.get(), finished,
                                            data);
    } else {
        // Passes no arguments, the main world and no source URI.
        webkit_web_view_call_async_javascript_function(view_, source.c_str(), length, nullptr, nullptr, nullptr,
                                                       cancel.get(), finished, data);
    }
    // An ended web process stops the wait early. In that case `done` stays false, and the next
    // line reports the end.
    if (!kelmora::test::eventually_on_main_context([&] { return outcome->done || crashed_; }, timeout)) {
        g_cancellable_cancel(cancel.get());
        return platform::fail("the script did not finish in time");
    }
    if (!outcome->done) return platform::fail("the web process ended");
    if (!outcome->error.empty()) return platform::fail("the script failed: " + outcome->error);
    return std::move(outcome->value);
}

// Wraps the expression in `!!` so that any truthy value counts, and gives each poll only the time
// left before the deadline. A failing poll, such as an exception thrown by the expression, counts
// as false until the deadline. Its message is then added to the failure.
platform::Status WebView::wait_for(std::string_view expression, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    const std::string body = "return !!(" + std::string(expression) + ");";
    while (true) {
        auto value = run(body, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (value && *value == true) return {};
        if (Clock::now() >= deadline) {
            return platform::fail("still false: " + std::string(expression) +
                                  (value ? std::string() : " (" + value.error().message + ")"));
        }
        // Give the page some time of its own between two polls.
        kelmora::test::eventually_on_main_context([] { return false; }, std::chrono::milliseconds(20));
    }
}

platform::Status WebView::settle(std::chrono::milliseconds timeout) {
    // Awaits three timer turns of 0 ms. A timer queued by a promise reaction that was itself
    // queued by such a timer still runs before this returns.
    auto done = run("for (let i = 0; i < 3; i++) await new Promise((resolve) => setTimeout(resolve, 0));", timeout);
    // Turns the `Result`'s error into the `Status` error with the same text.
    if (!done) return std::unexpected(done.error());
    return {};
}

platform::Status WebView::wait_for_calls(std::size_t count, std::chrono::milliseconds timeout) {
    // The wait can also end because the web process ended. The size is therefore checked again:
    // after a crash following 2 of 3 calls, this fails with "the page made 2 calls, not 3".
    if (!kelmora::test::eventually_on_main_context([&] { return calls_.size() >= count || crashed_; }, timeout) ||
        calls_.size() < count) {
        return platform::fail("the page made " + std::to_string(calls_.size()) + " calls, not " +
                              std::to_string(count));
    }
    return {};
}

platform::Status WebView::wait_for_records(std::size_t count, std::chrono::milliseconds timeout) {
    if (!kelmora::test::eventually_on_main_context([&] { return records_.size() >= count || crashed_; }, timeout) ||
        records_.size() < count) {
        return platform::fail("the page made " + std::to_string(records_.size()) + " records, not " +
                              std::to_string(count));
    }
    return {};
}

// Returns copies of the matching calls in the order the page made them.
std::vector<Call> WebView::calls_of(std::string_view command) const {
    std::vector<Call> out;
    for (const auto& call : calls_) {
        if (call.command == command) out.push_back(call);
    }
    return out;
}

// Lists the indices of replies not yet answered. Answered slots are null.
std::vector<std::size_t> WebView::held() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < held_.size(); ++i) {
        if (held_[i]) out.push_back(i);
    }
    return out;
}

// Moving out of the slot leaves it null, so a second answer to the same index fails with "not
// held". The reply is released when `held` goes out of scope, after it has been answered. The
// value travels as JSON text and is rebuilt in the page's context; for example, `{"ok":1}` arrives
// as an object.
platform::Status WebView::answer(std::size_t index, const Answer& answer) {
    if (index >= held_.size() || !held_[index]) return platform::fail("call " + std::to_string(index) + " is not held");
    auto held = std::move(held_[index]);
    if (answer.fulfilled) {
        const std::string text = answer.value.dump();
        Ref<JSCValue> value = adopt(jsc_value_new_from_json(held->context.get(), text.c_str()));
        webkit_script_message_reply_return_value(held->reply, value.get());
    } else {
        webkit_script_message_reply_return_error_message(held->reply, answer.error.c_str());
    }
    return {};
}

std::string WebView::uri() const {
    const char* uri = webkit_web_view_get_uri(view_);
    // Before the first load WebKit has no URI, so this returns an empty string.
    return uri ? uri : "";
}

// A missing field defaults: the command and the URL to "", the payload to null. The call is
// recorded and held before the handler runs, so inside the handler its index is `calls().size() -
// 1` and `held()` already lists it. A handler that returns nothing leaves the reply held.
void WebView::handle_invoke(JSCValue* message, WebKitScriptMessageReply* reply) {
    const auto body = to_json(message);
    Call call{body.value("command", ""), body.contains("payload") ? body["payload"] : nlohmann::json(nullptr),
              body.value("url", "")};
    auto held = std::make_unique<Held>(jsc_value_get_context(message), reply);
    calls_.push_back(call);
    held_.push_back(std::move(held));

    std::optional<Answer> now = handler_ ? handler_(call) : std::optional<Answer>(Answer::reject("no handler"));
    // The index is the one just pushed and is still held, so the returned status is ignored.
    if (now) (void)answer(calls_.size() - 1, *now);
}

gboolean WebView::on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) noexcept {
    try {
        static_cast<WebView*>(self)->handle_invoke(message, reply);
    } catch (const std::exception& error) {
        webkit_script_message_reply_return_error_message(reply, error.what());
    } catch (...) {
        webkit_script_message_reply_return_error_message(reply, "the test handler failed");
    }
    // TRUE tells WebKit that this handler has taken the reply.
    return TRUE;
}

void WebView::on_record(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) noexcept {
    try {
        // Records are appended in the order their messages arrive.
        static_cast<WebView*>(self)->records_.push_back(to_json(webkit_javascript_result_get_js_value(result)));
    } catch (...) {
        // a lost record shows up as a failed expectation
    }
}

void WebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept {
    // Only the finished event counts. The waits compare this count against the value taken before
    // they started.
    if (event == WEBKIT_LOAD_FINISHED) ++static_cast<WebView*>(self)->loads_finished_;
}

gboolean WebView::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer self) noexcept {
    try {
        // A later failure overwrites the text. The wait reports the error recorded last.
        static_cast<WebView*>(self)->load_error_ = std::string("cannot load ") + uri + ": " + error->message;
    } catch (...) {
    }
    // FALSE leaves WebKit's default handling of the failure in place.
    return FALSE;
}

gboolean WebView::on_tls_failed(WebKitWebView*, char* uri, GTlsCertificate*, GTlsCertificateFlags flags,
                                gpointer self) noexcept {
    try {
        // The certificate flags are printed as their numeric bitmask.
        static_cast<WebView*>(self)->load_error_ =
            std::string("TLS refused for ") + uri + " (flags " + std::to_string(flags) + ")";
    } catch (...) {
    }
    return FALSE;
}

gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) noexcept {
    // Only navigation actions are recorded and filtered. Every other decision type falls through
    // to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* self = static_cast<WebView*>(data);
    try {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Recorded before the filter runs, so a blocked navigation also appears in
        // `navigations()`.
        self->navigations_.push_back(url);
        if (self->allow_navigation_ && !self->allow_navigation_(url)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    } catch (...) {
        // If the filter or the URL copy throws, the navigation is blocked.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void WebView::on_crashed(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) noexcept {
    // Never reset. After the process ends, every later wait stops at once with a failure.
    static_cast<WebView*>(self)->crashed_ = true;
}

} // namespace web
