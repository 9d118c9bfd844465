#pragma once
// A real WebKitGTK web view for testing page scripts: user scripts, a test
// stand-in for the page-side invoke function whose calls a C++ handler
// answers, script evaluation with JSON results, and bounded waits.
//
// TLS: each view has its own ephemeral web context. trust_test_server() pins
// the test server's own certificate to "localhost" and "127.0.0.1" on that
// context only (webkit_web_context_allow_tls_certificate_for_host); no TLS
// error is ever ignored, and a page from any other certificate still fails.
//
// Threads: the test's main thread only. Every wait runs the default main
// context, which is where WebKit's signals and replies arrive.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "harness/gobject.hpp"
#include "harness/toolkit.hpp"
#include "platform/result.hpp"
#include "support/https_server.hpp"

namespace web {

using kelmora::test::html;
using kelmora::test::HttpsServer;
using kelmora::test::Route;
using kelmora::test::Routes;
using kelmora::test::ServedRequest;

enum class Frames { top_only, all };
enum class Injection { document_start, document_end };
enum class Window { offscreen, toplevel };

// One call of window.__kelmoraInvoke(command, payload) as the page made it.
struct Call {
    std::string command;
    nlohmann::json payload; // null when the page passed none
    std::string frame_url;  // location.href of the calling frame
};

// How a call is answered: the promise resolves with `value` or rejects with
// the text `error`.
struct Answer {
    bool fulfilled = true;
    nlohmann::json value;
    std::string error;

    static Answer resolve(nlohmann::json value = nullptr) { return {true, std::move(value), {}}; }
    static Answer reject(std::string text) { return {false, nullptr, std::move(text)}; }
};

// Answers a call at once, or returns nothing to hold it for answer() later.
using CommandHandler = std::function<std::optional<Answer>(const Call&)>;

// What a custom scheme serves for a URI; nothing gives a load error.
struct Resource {
    std::string mime_type;
    std::string body;
    int status = 200;
    // Headers of the answer in the order sent, such as its
    // Content-Security-Policy.
    std::vector<std::pair<std::string, std::string>> headers = {};
};
using SchemeHandler = std::function<std::optional<Resource>(const std::string& uri)>;

class WebView {
  public:
    struct Options {
        Window window = Window::offscreen;
        int width = 1024;
        int height = 768;
    };

    WebView();
    explicit WebView(Options options);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // --- set-up, before the first load -------------------------------------

    // Accepts the certificate in `pem` for `host` (and nothing else).
    platform::Status trust_certificate(const std::filesystem::path& pem, const std::string& host);
    // trust_certificate for the server's certificate on localhost and 127.0.0.1.
    platform::Status trust_test_server(const HttpsServer& server);

    // User scripts run in the order added, in the main world unless `world`
    // names an isolated one.
    void add_script(std::string_view source, Frames frames = Frames::all, Injection when = Injection::document_start,
                    const std::string& world = {});

    // Defines window.__kelmoraInvoke(command, payload) in every frame at
    // document start (add it before scripts that use it) and
    // window.__kelmoraTestRecord(value), whose values land in records().
    // Calls without a handler are rejected with "no handler".
    void install_invoke(CommandHandler handler);

    // Serves a custom scheme from `handler`.
    void register_scheme(const std::string& scheme, SchemeHandler handler);

    // Decides which navigations may go ahead (all by default). Every
    // navigation is recorded in navigations() either way.
    void set_navigation_filter(std::function<bool(const std::string& url)> allow);

    // --- driving the page ---------------------------------------------------

    // Loads and waits until the load has finished; fails on a load error.
    platform::Status load(const std::string& url, std::chrono::milliseconds timeout = default_wait);
    platform::Status load_html(const std::string& html, const std::string& base_uri,
                               std::chrono::milliseconds timeout = default_wait);
    platform::Status reload(std::chrono::milliseconds timeout = default_wait);
    // Waits for the next finished load that the page itself started.
    platform::Status wait_for_load(std::chrono::milliseconds timeout = default_wait);

    // Runs `body` as an async function in the main frame's main world and
    // gives its result (a returned promise is awaited) as JSON; undefined
    // gives null. A throw fails with the exception's text.
    platform::Result<nlohmann::json> run(std::string_view body, std::chrono::milliseconds timeout = default_wait);

    // Evaluates `script` as a classic script in the main frame's main world,
    // the way the program runs scripts in its windows; gives its completion
    // value as JSON.
    platform::Result<nlohmann::json> evaluate(std::string_view script,
                                              std::chrono::milliseconds timeout = default_wait);

    // Polls the expression until it is truthy.
    platform::Status wait_for(std::string_view expression, std::chrono::milliseconds timeout = default_wait);

    // Lets the page run what it has queued (timers of 0 ms and the promise
    // reactions behind them) and lets messages it sent meanwhile arrive.
    platform::Status settle(std::chrono::milliseconds timeout = default_wait);

    // Waits until the page has made `count` calls in all.
    platform::Status wait_for_calls(std::size_t count, std::chrono::milliseconds timeout = default_wait);

    // --- what happened ------------------------------------------------------

    const std::vector<Call>& calls() const { return calls_; }
    std::vector<Call> calls_of(std::string_view command) const;
    // Answers a held call, by its index in calls().
    platform::Status answer(std::size_t index, const Answer& answer);
    std::vector<std::size_t> held() const;

    const std::vector<nlohmann::json>& records() const { return records_; }
    platform::Status wait_for_records(std::size_t count, std::chrono::milliseconds timeout = default_wait);

    const std::vector<std::string>& navigations() const { return navigations_; }

    std::string uri() const;
    WebKitWebView* view() const { return view_; }

  private:
    struct Held;
    struct Scheme;

    static gboolean on_invoke(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer) noexcept;
    static void on_record(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) noexcept;
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer) noexcept;
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer) noexcept;
    static gboolean on_tls_failed(WebKitWebView*, char*, GTlsCertificate*, GTlsCertificateFlags, gpointer) noexcept;
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                     gpointer) noexcept;
    static void on_crashed(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) noexcept;

    void handle_invoke(JSCValue* message, WebKitScriptMessageReply* reply);
    enum class Kind { async_function, script };
    platform::Result<nlohmann::json> execute(Kind kind, std::string_view text, std::chrono::milliseconds timeout);
    platform::Status wait_for_finish(std::size_t finished_before, std::chrono::milliseconds timeout);

    Ref<WebKitWebContext> context_;
    Ref<WebKitUserContentManager> content_;
    GtkWidget* window_ = nullptr; // owns view_
    WebKitWebView* view_ = nullptr;

    CommandHandler handler_;
    bool invoke_installed_ = false;
    std::vector<Call> calls_;
    std::vector<std::unique_ptr<Held>> held_; // by call index; null once answered
    std::vector<nlohmann::json> records_;
    std::vector<std::string> navigations_;
    std::function<bool(const std::string&)> allow_navigation_;
    std::vector<std::unique_ptr<Scheme>> schemes_;

    std::size_t loads_finished_ = 0;
    std::string load_error_;
    bool crashed_ = false;
};

} // namespace web
