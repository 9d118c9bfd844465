/*
 * Runs one GET over libcurl with a single easy handle made per call. make_client sets the fixed
 * protocol, TLS, limit and callback options, and builds two request header lists: one with
 * credentials and one without. get() then loops over hops, setting the URL, header list, proxy and
 * remaining time before each curl_easy_perform. libcurl's own redirect following is off. Instead,
 * the header callback fills a Hop, and a redirect with a Location aborts that hop so the loop can
 * resolve and vet the next URL itself. Errors recorded in a Hop take precedence over libcurl's
 * return code, which then only reports the abort.
 */
#include "platform/updater/http/client.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include "authorities.hpp"
#include "handles.hpp"

namespace platform::updater::http {
namespace {

using Clock = std::chrono::steady_clock;

// curl_global_init runs once, on the first call, through the function-local static's thread-safe
// initialisation. A failure is remembered, so every later client fails at setup.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool requestable(const Url& url) {
    return url.scheme == "http" || url.scheme == "https";
}

bool plain_refused(const Url& url, const Settings& settings) {
    return settings.plain_http == PlainHttp::refused && url.scheme == "http";
}

std::unexpected<Error> failure(Failure f, std::string message) {
    return std::unexpected<Error>(Error{f, std::move(message)});
}

// What the callbacks of one hop share with the loop in get().
struct Hop {
    // Holds references to the caller's callbacks and limits, so a Hop must not outlive the get()
    // call that made it. It lives on the loop's stack for one perform.
    Hop(const OnHead& h, const OnBody& b, const Limits& l, std::string u)
        : on_head(h), on_body(b), limits(l), url(std::move(u)) {}

    const OnHead& on_head;
    const OnBody& on_body;
    const Limits& limits;
    std::string url;

    int status = 0;
    Headers headers;
    bool head_done = false;
    Head head;
    std::uint64_t received = 0;

    std::optional<std::string> location; // set when this hop redirects
    bool stopped = false;                // the caller asked to stop
    std::optional<Error> error;          // a callback ended the transfer
};

// Calls a user callback; no exception may cross back into libcurl.
template <class F, class... Args>
std::optional<Next> guarded(Hop& hop, Failure when_thrown, const F& callback, const Args&... args) {
    // On a throw this gives nullopt and records hop.error with the given failure kind. Callers
    // treat nullopt as the end of the transfer.
    try {
        return callback(args...);
    } catch (const std::exception& e) {
        hop.error = Error{when_thrown, std::string("a callback failed: ") + e.what()};
    } catch (...) {
        hop.error = Error{when_thrown, "a callback failed"};
    }
    return std::nullopt;
}

// True to go on with the body.
bool head_complete(Hop& hop) {
    hop.head_done = true;
    // Moves the gathered headers into the head, leaving hop.headers empty. The length is then read
    // from the head's copy.
    hop.head = Head{hop.status, std::move(hop.headers), std::nullopt, hop.url};
    hop.head.content_length = content_length(hop.head.headers);
    // A redirect that has a Location never reaches on_head. Returning false makes on_header return
    // 0, which aborts the hop, and get() then follows hop.location. A redirect status without a
    // Location is handed on as a final answer.
    if (is_redirect(hop.status)) {
        if (auto location = find(hop.head.headers, "Location")) {
            hop.location = std::string(*location);
            return false;
        }
    }
    auto next = guarded(hop, Failure::request, hop.on_head, hop.head);
    if (!next) return false;
    if (*next == Next::stop) {
        hop.stopped = true;
        return false;
    }
    // Checked only after on_head has seen the head. For example, max_body 1000 with Content-Length
    // 5000 ends in too_large before any body byte arrives.
    const auto& max = hop.limits.max_body;
    if (max && hop.head.content_length && *hop.head.content_length > *max) {
        hop.error = Error{Failure::too_large, "the answer announces " + std::to_string(*hop.head.content_length) +
                                                  " bytes, more than the " + std::to_string(*max) + " allowed"};
        return false;
    }
    return true;
}

// True to go on with the transfer.
bool header_line(Hop& hop, std::string_view line) {
    if (hop.head_done) return true; // trailers of a chunked body
    // A new status line starts the headers afresh. After "HTTP/1.1 100 Continue", a blank line and
    // "HTTP/1.1 200 OK", the head holds status 200 with only the 200's headers.
    if (auto status = parse_status_line(line)) {
        hop.status = *status;
        hop.headers.clear();
        return true;
    }
    if (line == "\r\n" || line == "\n") {
        if (hop.status >= 100 && hop.status < 200) return true; // an interim answer
        return head_complete(hop);
    }
    // A line without a colon, or with nothing before its colon, is dropped.
    if (auto header = parse_header_line(line)) hop.headers.push_back(std::move(*header));
    return true;
}

// libcurl takes any return value other than `length` as an abort. An exception, such as a failed
// allocation while copying a header, becomes a request failure instead of unwinding through
// libcurl.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t length = size * count;
    try {
        return header_line(hop, std::string_view(data, length)) ? length : 0;
    } catch (...) {
        hop.error = Error{Failure::request, "out of memory"};
        return 0;
    }
}

// True to go on with the transfer.
bool body_piece(Hop& hop, std::span<const std::uint8_t> piece) {
    if (!hop.head_done) {
        hop.error = Error{Failure::request, "a body came before the answer's head"};
        return false;
    }
    // Both limits are checked against the running total before the piece reaches on_body, so the
    // caller never sees bytes past either limit. For example, with Content-Length 100, 90 bytes
    // received and a 20-byte piece, `after` is 110 and the result is a body failure.
    const std::uint64_t after = hop.received + piece.size();
    if (hop.limits.max_body && after > *hop.limits.max_body) {
        hop.error = Error{Failure::too_large,
                          "the body is larger than the " + std::to_string(*hop.limits.max_body) + " bytes allowed"};
        return false;
    }
    if (hop.head.content_length && after > *hop.head.content_length) {
        hop.error = Error{Failure::body, "the body is longer than its Content-Length"};
        return false;
    }
    hop.received = after;
    auto next = guarded(hop, Failure::body, hop.on_body, piece);
    if (!next) return false;
    if (*next == Next::stop) {
        hop.stopped = true;
        return false;
    }
    return true;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t length = size * count;
    // A zero-length piece is acknowledged with 0, which equals its length, and never reaches the
    // caller.
    if (length == 0) return 0;
    try {
        return body_piece(hop, {reinterpret_cast<const std::uint8_t*>(data), length}) ? length : 0;
    } catch (...) {
        hop.error = Error{Failure::body, "out of memory"};
        return 0;
    }
}

bool is_credential(const Header& h) {
    return same_name(h.name, "Authorization") || same_name(h.name, "Proxy-Authorization") ||
           same_name(h.name, "Cookie");
}

// Each header becomes one "Name: value" line. A name holding ':', CR or LF, or a value holding CR
// or LF, fails at setup so a header cannot split into extra lines. When with_credentials is false,
// Authorization, Proxy-Authorization and Cookie are left out.
HttpResult<Slist> header_list(const Headers& headers, bool with_credentials) {
    Slist list;
    for (const auto& h : headers) {
        if (h.name.find_first_of(":\r\n") != std::string::npos || h.value.find_first_of("\r\n") != std::string::npos)
            return failure(Failure::setup, "a request header holds a line break or colon in its name");
        if (!with_credentials && is_credential(h)) continue;
        const std::string line = h.name + ": " + h.value;
        // If the append fails, `list` still owns the nodes built so far and frees them on the
        // early return.
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown) return failure(Failure::setup, "out of memory");
        (void)list.release(); // `grown` is the same list, or its first node
        list.reset(grown);
    }
    return list;
}

// Keeps the header lists and authorities alive beside the handle, since libcurl only holds
// pointers to them during get().
struct Client {
    Easy easy;
    Slist headers;
    // Sent once a redirect has left the first origin: credentials stay behind.
    Slist headers_elsewhere;
    // Held by pointer: libcurl keeps its address.
    std::unique_ptr<Authorities> authorities;
};

// Both header lists and the authorities are prepared before any option is set, so a bad header or
// authority file fails at setup before libcurl is configured.
HttpResult<Client> make_client(const Settings& settings) {
    if (!curl_ready()) return failure(Failure::setup, "the HTTP library cannot start");
    Client c;
    c.easy.reset(curl_easy_init());
    if (!c.easy) return failure(Failure::setup, "cannot make an HTTP client");
    auto headers = header_list(settings.headers, true);
    if (!headers) return std::unexpected(headers.error());
    auto elsewhere = header_list(settings.headers, false);
    if (!elsewhere) return std::unexpected(elsewhere.error());
    c.headers = std::move(*headers);
    c.headers_elsewhere = std::move(*elsewhere);
    if (!settings.extra_ca_file.empty()) {
        auto loaded = Authorities::load(settings.extra_ca_file);
        if (!loaded) return failure(Failure::setup, loaded.error().message);
        c.authorities = std::make_unique<Authorities>(std::move(*loaded));
    }

    CURL* h = c.easy.get();
    const Limits& lim = settings.limits;
    bool ok = true;
    // Folds every setopt result into `ok`, so any refused option fails setup with one message that
    // does not name which option was refused.
    auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(h, CURLOPT_SSLVERSION,
                         static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3)));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    // No Accept-Encoding is sent and a coded body is handed over as it came.
    set(curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L));
    set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, settings.user_agent.c_str()));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(lim.connect.count())));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(lim.low_speed_bytes)));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(lim.low_speed_window.count())));
    // The proxy is chosen per hop; the environment is never consulted by curl itself.
    set(curl_easy_setopt(h, CURLOPT_NOPROXY, ""));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write));
    if (!ok) return failure(Failure::setup, "the HTTP library refused a setting");
    if (c.authorities) {
        if (auto applied = c.authorities->apply_to(h); !applied)
            return failure(Failure::setup, applied.error().message);
    }
    return c;
}

// detail is zero-initialised before each perform, so a NUL first byte means libcurl wrote no
// detail and only its generic text is used.
std::string describe(CURLcode rc, const std::array<char, CURL_ERROR_SIZE>& detail) {
    std::string text = curl_easy_strerror(rc);
    if (detail[0] != '\0') text += std::string(": ") + detail.data();
    return text;
}

} // namespace

HttpResult<Head> get(std::string_view url_text, const Settings& settings, const OnHead& on_head,
                     const OnBody& on_body) {
    auto url = parse_url(url_text);
    if (!url) return failure(Failure::setup, url.error().message);
    if (!requestable(*url)) return failure(Failure::setup, "cannot request a " + url->scheme + " URL");
    if (plain_refused(*url, settings)) return failure(Failure::setup, "plain HTTP is not allowed: " + url->text);
    auto client = make_client(settings);
    if (!client) return std::unexpected(client.error());
    CURL* h = client->easy.get();
    // One proxy environment serves every hop of this request.
    const Environment env = settings.environment.value_or(proxy_environment());
    const Limits& lim = settings.limits;
    // With no total limit the deadline is the clock's maximum, and no per-hop timeout is set.
    const Clock::time_point deadline = lim.total ? Clock::now() + *lim.total : Clock::time_point::max();

    const Url first = *url;
    bool left_first_origin = false;
    // `redirects` counts redirects followed. Each pass is one hop with its own Hop and error
    // buffer.
    for (int redirects = 0;;) {
        Hop hop{on_head, on_body, lim, url->text};
        std::array<char, CURL_ERROR_SIZE> detail{};
        const std::string proxy = proxy_for(*url, env);
        // Once any hop leaves the first origin, later hops go without credentials even if a
        // redirect returns there. For A → B → A, only the first request to A carries them.
        left_first_origin = left_first_origin || !same_origin(first, *url);
        curl_slist* headers = left_first_origin ? client->headers_elsewhere.get() : client->headers.get();
        bool ok = curl_easy_setopt(h, CURLOPT_URL, url->text.c_str()) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail.data()) == CURLE_OK;
        if (lim.total) {
            // Each hop gets only what remains of the total. For example, with a 10 s total and 7 s
            // spent on earlier hops, the next hop gets 3000 ms; when nothing remains the request
            // fails before the hop is sent.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return failure(Failure::request, "the request took too long");
            ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())) == CURLE_OK;
        }
        if (!ok) return failure(Failure::setup, "the HTTP library refused a setting");

        const CURLcode rc = curl_easy_perform(h);
        // The buffer is scoped to this pass, so libcurl's pointer to it is cleared before the
        // buffer goes away.
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
        // A recorded error wins: rc then only reflects the callback's abort.
        if (hop.error) return std::unexpected(*hop.error);
        if (hop.location) {
            // With max_redirects at 10, the eleventh Location fails the request before it is
            // resolved.
            if (++redirects > lim.max_redirects)
                return failure(Failure::request, "more than " + std::to_string(lim.max_redirects) + " redirects");
            auto next = resolve(*url, *hop.location);
            if (!next) return failure(Failure::request, "a redirect's location: " + next.error().message);
            if (!requestable(*next)) return failure(Failure::request, "a redirect to a " + next->scheme + " URL");
            if (plain_refused(*next, settings))
                return failure(Failure::request,
                               "refused a redirect from " + url->text + " to plain HTTP: " + next->text);
            url = std::move(next);
            continue;
        }
        // A stop asked for by the caller returns the head even though rc reports the abort.
        if (hop.stopped) return hop.head;
        // A libcurl failure after the head counts as a body failure; before the head it counts as
        // a request failure.
        if (rc != CURLE_OK) return failure(hop.head_done ? Failure::body : Failure::request, describe(rc, detail));
        if (!hop.head_done) return failure(Failure::request, "no answer");
        return hop.head;
    }
}

HttpResult<Response> fetch(std::string_view url, const Settings& settings) {
    Response response;
    auto head = get(
        url, settings,
        [&](const Head& h) {
            // A non-2xx answer stops at its head, so fetch returns that head with an empty body.
            if (h.status < 200 || h.status > 299) return Next::stop;
            // Room for what is announced, but never more than may be taken.
            const auto& max = settings.limits.max_body;
            // Reserves only when the announced length fits within max_body, and at most 64 MiB
            // (67108864 bytes). Any larger body grows the vector by insertion.
            if (h.content_length && (!max || *h.content_length <= *max))
                response.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*h.content_length, 64u << 20)));
            return Next::go_on;
        },
        [&](std::span<const std::uint8_t> piece) {
            response.body.insert(response.body.end(), piece.begin(), piece.end());
            return Next::go_on;
        });
    if (!head) return std::unexpected(head.error());
    response.head = std::move(*head);
    return response;
}

} // namespace platform::updater::http
