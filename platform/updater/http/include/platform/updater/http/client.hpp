#pragma once
// A one-shot HTTP/1.1 client: one GET, made with a fresh connection set for
// that request alone. TLS 1.2 or 1.3 with the server's certificate and host
// name verified against the system's trust store (plus one extra authority in
// test builds); proxies from the standard proxy variables; redirects followed
// by the client itself, so every hop gets its own proxy decision; no content
// coding asked for or undone; bounds against a peer that stalls or sends
// without end.
//
// Threads: any thread. get() and fetch() block the calling thread for the
// length of the request and call the callbacks on it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/updater/http/headers.hpp"
#include "platform/updater/http/proxy.hpp"

namespace platform::updater::http {

struct Limits {
    // Setting up one connection, TLS handshake included.
    std::chrono::milliseconds connect{std::chrono::seconds(30)};
    // A transfer that stays below `low_speed_bytes` a second for
    // `low_speed_window` is stalled and ends; this also ends a wait for an
    // answer that never comes.
    std::uint64_t low_speed_bytes = 1024;
    std::chrono::seconds low_speed_window{60};
    // The whole request, redirects included; none when empty.
    std::optional<std::chrono::milliseconds> total;
    // The largest body taken; none when empty.
    std::optional<std::uint64_t> max_body;
    int max_redirects = 10;
};

// Whether a request may go over plain http, at its first hop or after a redirect.
enum class PlainHttp { allowed, refused };

struct Settings {
    Headers headers; // sent with every hop (credentials only to the first origin)
    std::string user_agent;
    std::string extra_ca_file; // PEM authorities trusted beside the system store; empty for none
    Limits limits;
    // The proxy variables; the process's own, read per request, when empty.
    std::optional<Environment> environment;
    PlainHttp plain_http = PlainHttp::allowed;
};

struct Head {
    int status = 0;
    Headers headers;
    std::optional<std::uint64_t> content_length;
    std::string url; // the URL that answered, after redirects
};

enum class Failure {
    setup,     // the client cannot be made: a URL it cannot request, an unreadable authority file
    request,   // no answer: connection, proxy, TLS, too many redirects, a stall before the answer
    body,      // the answer's body cannot be read to its end, or holds more than it announced
    too_large, // the body is larger than Limits::max_body
};

struct Error {
    Failure failure;
    std::string message;
};

template <class T> using HttpResult = platform::Expected<T, Error>;

enum class Next { go_on, stop };
using OnHead = std::function<Next(const Head&)>;
using OnBody = std::function<Next(std::span<const std::uint8_t>)>;

// Sends a GET to `url`. Redirects (301, 302, 303, 307, 308 with a Location)
// are followed up to Limits::max_redirects, to http and https only (https
// only when Settings::plain_http refuses http; a redirect to http then fails
// the request before anything is sent there), and once
// they leave the first origin the Authorization, Proxy-Authorization and
// Cookie headers of `settings` are no longer sent; then
// `on_head` gets the answer's head once and `on_body` each piece of its body.
// When either answers Next::stop the transfer ends there and get() gives the
// head. A callback that throws ends the request with a failure.
HttpResult<Head> get(std::string_view url, const Settings& settings, const OnHead& on_head, const OnBody& on_body);

struct Response {
    Head head;
    std::vector<std::uint8_t> body; // read only for a 2xx answer
};

// get() that keeps the body of a 2xx answer in memory and leaves any other
// answer's body unread.
HttpResult<Response> fetch(std::string_view url, const Settings& settings);

} // namespace platform::updater::http
