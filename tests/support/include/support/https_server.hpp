#pragma once
// The local HTTPS server of every test tier: tests/support/https_server.py on
// 127.0.0.1 (or ::1), on an ephemeral port or a fixed one, with a certificate for
// localhost, 127.0.0.1 and kelmora.localhost signed by a test authority. It
// answers from routes (replaceable while it runs), then from the files under
// a folder, else 404, and logs every request. It stops with the object, and
// by itself when the test process goes (its standard input closes).
//
// Threads: any thread may read the log; start and replace routes from one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

namespace kelmora::test {

// Throw-away TLS material made for the build (tests/support/make_test_ca.sh):
// an authority, a server certificate it signed for localhost, 127.0.0.1 and
// kelmora.localhost, and a self-signed one for the same names that nothing
// trusts.
struct TestTls {
    std::filesystem::path ca;
    std::filesystem::path server_cert, server_key;
    std::filesystem::path untrusted_cert, untrusted_key;
};
const TestTls& test_tls();

// How the end of a body is told.
enum class Framing {
    length,  // Content-Length
    chunked, // Transfer-Encoding: chunked
    close,   // the connection closes after it
};

// Where an answer holds, saying nothing, until the client leaves or the
// route is replaced (set_routes).
enum class Stall {
    none,
    head, // before the answer; a replaced route then answers: how a test
          // keeps requests waiting and releases them
    body, // after the head and half the body; then the connection closes
};

// A chain of `count` 302s (through ?hop=1, ?hop=2, ...) whose last one
// leads to `to`.
struct Redirects {
    int count = 1;
    std::string to;
};

// The body as `count` times `text`, without carrying it whole to the server.
struct Repeat {
    std::string text;
    std::size_t count = 0;
};

// How one path answers; https_server.py tells each field in full.
struct Route {
    int status = 200;
    std::map<std::string, std::string> headers = {}; // no Content-Type unless set
    std::string body = {};                           // any bytes
    std::vector<std::string> methods = {"GET", "HEAD"};
    std::optional<int> drop_after = {}; // answers this many, then closes unanswered
    bool cut = false;                   // promises twice the body it sends
    bool gzip = false;                  // gzips the body and says so (Content-Encoding)
    Framing framing = Framing::length;
    std::optional<std::string> declared_length = {}; // Content-Length announced instead of the body's
    Stall stall = Stall::none;
    std::optional<int> stall_after = {};     // answers this many, then holds the rest as Stall::head does
    std::optional<Redirects> redirects = {}; // instead of the body
    std::optional<Repeat> repeat = {};       // instead of `body`
};
using Routes = std::map<std::string, Route>; // by path, without the query
Route html(std::string body);

struct ServedRequest {
    std::string method;
    std::string path; // with the query
    std::string host; // the Host header
    long body_size = 0;
    std::map<std::string, std::string> headers; // by lower-case name
    std::string version;                        // "HTTP/1.1", as the request line says
    // The headers in the order and spelling they came.
    std::vector<std::pair<std::string, std::string>> header_list = {};

    // The first header of that name, in any case.
    std::optional<std::string> header(std::string_view name) const;
};

class HttpsServer {
  public:
    enum class Transport { https, http };
    struct Options {
        Routes routes = {};
        std::filesystem::path root = {}; // files served under "/"; none when empty
        std::uint16_t port = 0;          // 0: an ephemeral one
        // The certificate and key it serves; the build's test ones when none.
        std::optional<std::pair<std::filesystem::path, std::filesystem::path>> certificate = {};
        // Plain HTTP, for tests that need an origin of another scheme.
        Transport transport = Transport::https;
        // Where it listens: "127.0.0.1" or "::1".
        std::string address = "127.0.0.1";
        // The host origin() and url() name unless told another.
        std::string host = "localhost";
    };

    static platform::Result<HttpsServer> start(Options options);
    // start() for a fixture's member: a server that cannot start throws,
    // which fails the test that needed it.
    static HttpsServer must_start(Options options);

    HttpsServer(HttpsServer&&) noexcept = default;
    HttpsServer& operator=(HttpsServer&&) noexcept = default;
    ~HttpsServer();

    std::uint16_t port() const { return port_; }
    // The certificate it serves (PEM); none in plain HTTP.
    const std::filesystem::path& certificate() const { return certificate_; }
    // "https://localhost:PORT" (or http:, or the host of the options), or
    // with another host ("127.0.0.1" is a second origin on the same server).
    std::string origin(std::string_view host = {}) const;
    std::string url(std::string_view path, std::string_view host = {}) const;

    // Replaces the routes; the server reads them afresh for each request.
    platform::Status set_routes(const Routes& routes);
    // Sets how one path answers, keeping the other routes.
    platform::Status set_route(const std::string& path, Route route);

    // Every request so far, oldest first.
    std::vector<ServedRequest> requests() const;
    // Their paths, with queries.
    std::vector<std::string> paths() const;
    std::size_t count(std::string_view path) const;
    // Waits until `path` has been asked for `times` times in all.
    bool wait_for(std::string_view path, std::size_t times = 1, std::chrono::milliseconds timeout = default_wait) const;
    bool wait_for_paths(const std::function<bool(const std::vector<std::string>&)>& done,
                        std::chrono::milliseconds timeout = default_wait) const;
    // The query of every request to `path` ("/report?<query>"),
    // percent-decoded, oldest first: how test pages tell the test what they saw.
    std::vector<std::string> reports(std::string_view path = "/report") const;

  private:
    HttpsServer(Process process, std::filesystem::path dir, std::uint16_t port, Transport transport,
                std::filesystem::path certificate, std::string host, Routes routes);

    std::optional<Process> process_;
    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    Transport transport_ = Transport::https;
    std::filesystem::path certificate_;
    std::string host_;
    Routes routes_;
};

} // namespace kelmora::test
