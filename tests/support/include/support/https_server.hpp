#pragma once
// The local HTTPS server of every test tier: tests/support/https_server.py on
// 127.0.0.1, on an ephemeral port or a fixed one, with a certificate for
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

// How one path answers; see https_server.py for what each field does.
struct Route {
    int status = 200;
    std::map<std::string, std::string> headers = {}; // no Content-Type unless set
    std::string body = {};
    std::vector<std::string> methods = {"GET", "HEAD"};
    std::optional<int> drop_after = {}; // answers this many, then closes unanswered
    bool cut = false;                   // promises twice the body it sends
};
using Routes = std::map<std::string, Route>; // by path, without the query
Route html(std::string body);

struct ServedRequest {
    std::string method;
    std::string path; // with the query
    std::string host; // the Host header
    long body_size = 0;
    std::map<std::string, std::string> headers; // by lower-case name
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
    };

    static platform::Result<HttpsServer> start(Options options);

    HttpsServer(HttpsServer&&) noexcept = default;
    HttpsServer& operator=(HttpsServer&&) noexcept = default;
    ~HttpsServer();

    std::uint16_t port() const { return port_; }
    // The certificate it serves (PEM); none in plain HTTP.
    const std::filesystem::path& certificate() const { return certificate_; }
    // "https://localhost:PORT" (or http:), or with another host
    // ("127.0.0.1" is a second origin on the same server).
    std::string origin(std::string_view host = "localhost") const;
    std::string url(std::string_view path, std::string_view host = "localhost") const;

    // Replaces the routes; the server reads them afresh for each request.
    platform::Status set_routes(const Routes& routes);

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
                std::filesystem::path certificate);

    std::optional<Process> process_;
    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    Transport transport_ = Transport::https;
    std::filesystem::path certificate_;
};

} // namespace kelmora::test
