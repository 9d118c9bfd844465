#pragma once
// A local HTTPS server for web tests (tests/support/https_server.py) on
// 127.0.0.1 and an ephemeral port, with the process's test certificate. It
// answers from fixed routes, then from files under a folder, and logs every
// request. It stops with this object.
//
// Threads: the test's main thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "harness/process.hpp"
#include "harness/test_tls.hpp"
#include "platform/result.hpp"

namespace web {

struct Route {
    int status = 200;
    std::map<std::string, std::string> headers; // Content-Type defaults to nothing: set it
    std::string body;
    std::vector<std::string> methods{"GET", "HEAD"};
};

// Routes by path (no query). A page is the common case.
using Routes = std::map<std::string, Route>;
Route html(std::string body);

struct ServedRequest {
    std::string method;
    std::string path; // with the query
    std::string host; // the Host header, e.g. "localhost:41234"
    long body_size = 0;
};

class HttpsServer {
  public:
    struct Options {
        Routes routes;
        std::filesystem::path root; // files served under "/"; none when empty
    };

    static platform::Result<HttpsServer> start(Options options);

    std::uint16_t port() const { return port_; }
    const TestTls& tls() const { return tls_; }

    // "https://localhost:PORT", or with another host ("127.0.0.1" is a
    // second origin on the same server).
    std::string origin(std::string_view host = "localhost") const;
    std::string url(std::string_view path, std::string_view host = "localhost") const;

    // Replaces the routes; the server reads them afresh for each request.
    platform::Status set_routes(const Routes& routes);

    // Every request so far, oldest first.
    std::vector<ServedRequest> requests() const;

  private:
    HttpsServer(Process process, TestTls tls, std::filesystem::path dir, std::uint16_t port);

    Process process_;
    TestTls tls_;
    std::filesystem::path dir_;
    std::uint16_t port_;
};

} // namespace web
