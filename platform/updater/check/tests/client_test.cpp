// The HTTP client against the local update server and proxy.

#include "platform/updater/http/client.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "network_fixture.hpp"
#include "proxy.hpp"

namespace updater_test {
namespace {

using namespace platform::updater::http;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Copies body bytes into a std::string, one char per byte with no decoding, so bodies compare
// against string literals.
std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Each test gets a new fixture and so a fresh update server; client() from NetworkTest supplies
// the Settings that tests start from and then alter.
class Client : public NetworkTest {
  protected:
    HttpsServer server = update_server();
};

// Default client() settings reach the server, so they trust its certificate. With only the system
// store, the same request must fail at the request stage, not at setup.
TEST_F(Client, TrustsTheExtraAuthorityOnly) {
    ASSERT_TRUE(server.set_route("/hello", {.body = "hi"}));
    auto trusted = fetch(server.url("/hello"), client());
    ASSERT_TRUE(trusted) << trusted.error().message;
    EXPECT_EQ(trusted->head.status, 200);
    EXPECT_EQ(text(trusted->body), "hi");

    Settings system_store_only = client();
    // An empty extra_ca_file is taken as no extra authority rather than as an unreadable file,
    // since the failure below is request and not setup.
    system_store_only.extra_ca_file.clear();
    auto refused = fetch(server.url("/hello"), system_store_only);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().failure, Failure::request);
}

// A missing file and a PEM file holding no certificate must both fail as setup, before any request
// is made.
TEST_F(Client, AnUnreadableAuthorityFileMeansNoClient) {
    Settings s = client();
    s.extra_ca_file = (folders.root() / "missing.pem").string();
    auto r = fetch(server.url("/"), s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().failure, Failure::setup);

    s.extra_ca_file = test_tls().server_key.string(); // PEM, but no certificate in it
    r = fetch(server.url("/"), s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().failure, Failure::setup);
}

TEST_F(Client, TheHostNameIsVerified) {
    // The certificate names localhost and 127.0.0.1, not ::1.
    HttpsServer v6 = HttpsServer::must_start({.address = "::1", .host = "[::1]"});
    ASSERT_TRUE(v6.set_route("/hello", {.body = "hi"}));
    auto r = fetch(v6.url("/hello"), client());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().failure, Failure::request);
    // No request was recorded, so the connection is dropped during the handshake, before any HTTP
    // is sent.
    EXPECT_TRUE(v6.requests().empty());

    ASSERT_TRUE(server.set_route("/hello", {.body = "hi"}));
    // The same server reached by the name localhost passes, so the failure above comes from the
    // name check, not the chain.
    auto by_name = fetch("https://localhost:" + std::to_string(server.port()) + "/hello", client());
    ASSERT_TRUE(by_name) << by_name.error().message;
    EXPECT_EQ(text(by_name->body), "hi");
}

// The bound is tested at its edge: ten hops still arrive, eleven fail as a request failure.
TEST_F(Client, AtMostTenRedirects) {
    ASSERT_TRUE(server.set_route("/target", {.body = "arrived"}));
    struct Case {
        int redirects;
        bool arrives;
    };
    // Each case gets its own path (/chain1, /chain10, /chain11), so earlier routes stay in place
    // without clashing.
    for (const Case c : {Case{1, true}, Case{10, true}, Case{11, false}}) {
        SCOPED_TRACE(c.redirects);
        const std::string path = "/chain" + std::to_string(c.redirects);
        ASSERT_TRUE(server.set_route(path, {.redirects = Redirects{c.redirects, "/target"}}));
        auto r = fetch(server.url(path), client());
        ASSERT_EQ(r.has_value(), c.arrives);
        if (c.arrives) {
            EXPECT_EQ(text(r->body), "arrived");
            // head.url is the URL after the last redirect, not the one first asked for.
            EXPECT_EQ(r->head.url, server.url("/target"));
        } else {
            EXPECT_EQ(r.error().failure, Failure::request);
        }
    }
}

// Redirects to file and ftp schemes must fail as request failures even though the first hop is
// HTTPS.
TEST_F(Client, RedirectsGoToHttpAndHttpsOnly) {
    ASSERT_TRUE(server.set_route("/to-file", {.status = 302, .headers = {{"Location", "file:///etc/passwd"}}}));
    ASSERT_TRUE(server.set_route("/to-ftp", {.status = 302, .headers = {{"Location", "ftp://127.0.0.1/x"}}}));
    for (const char* path : {"/to-file", "/to-ftp"}) {
        auto r = fetch(server.url(path), client());
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().failure, Failure::request) << path;
    }
}

// With PlainHttp::refused, a redirect to plain HTTP fails as a request failure and a plain first
// URL fails as setup; the empty plain.paths() shows that neither reached the plain server.
TEST_F(Client, PlainHttpCanBeRefusedAtEveryHop) {
    HttpsServer plain = update_server(HttpsServer::Transport::http);
    ASSERT_TRUE(plain.set_route("/target", {.body = "plain"}));
    ASSERT_TRUE(server.set_route("/target", {.body = "secure"}));
    ASSERT_TRUE(server.set_route("/to-plain", {.status = 307, .headers = {{"Location", plain.url("/target")}}}));
    ASSERT_TRUE(server.set_route("/to-secure", {.status = 307, .headers = {{"Location", "/target"}}}));
    Settings refusing = client();
    refusing.plain_http = PlainHttp::refused;

    auto redirected = fetch(server.url("/to-plain"), refusing);
    ASSERT_FALSE(redirected);
    EXPECT_EQ(redirected.error().failure, Failure::request);
    // A plain URL given directly is refused before any connection, hence setup rather than
    // request.
    auto first = fetch(plain.url("/target"), refusing);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().failure, Failure::setup);
    EXPECT_TRUE(plain.paths().empty());

    // A relative Location stays on HTTPS and is followed even under the refusing settings.
    auto secure = fetch(server.url("/to-secure"), refusing);
    ASSERT_TRUE(secure) << secure.error().message;
    EXPECT_EQ(text(secure->body), "secure");
    // The default settings allow the plain hop, so the refusal above comes from plain_http alone.
    auto allowed = fetch(server.url("/to-plain"), client());
    ASSERT_TRUE(allowed) << allowed.error().message;
    EXPECT_EQ(text(allowed->body), "plain");
}

// A 302 with no Location ends the chain and is handed back as the response, with its status kept.
TEST_F(Client, ARedirectWithoutLocationIsTheAnswer) {
    ASSERT_TRUE(server.set_route("/odd", {.status = 302, .body = "no location"}));
    auto r = fetch(server.url("/odd"), client());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.status, 302);
    EXPECT_TRUE(r->body.empty()); // not a 2xx answer: its body is left unread
}

// The request must be HTTP/1.1 with User-Agent test-agent/1, the custom headers exactly as given
// and no Accept-Encoding.
TEST_F(Client, RequestHeaders) {
    ASSERT_TRUE(server.set_route("/h", {.body = "x"}));
    Settings s = client();
    s.headers = {{"Accept", "application/json"}, {"X-Extra", "1"}};
    ASSERT_TRUE(fetch(server.url("/h"), s));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests.front();
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.header("User-Agent"), "test-agent/1");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("X-Extra"), "1");
    // Asking for no encoding fits the client handing bodies back as they came, as the gzip test
    // below shows.
    EXPECT_EQ(r.header("Accept-Encoding"), std::nullopt);
}

TEST_F(Client, CredentialsStayWithTheFirstOrigin) {
    // localhost and 127.0.0.1 are two origins for the same server.
    const std::string elsewhere = "https://localhost:" + std::to_string(server.port());
    ASSERT_TRUE(server.set_route("/start", {.status = 302, .headers = {{"Location", "/same"}}}));
    ASSERT_TRUE(server.set_route("/same", {.status = 302, .headers = {{"Location", elsewhere + "/away"}}}));
    ASSERT_TRUE(server.set_route("/away", {.status = 302, .headers = {{"Location", server.url("/back")}}}));
    ASSERT_TRUE(server.set_route("/back", {.body = "done"}));
    Settings s = client();
    s.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "a=b"}, {"X-Kept", "1"}};
    auto r = fetch(server.url("/start"), s);
    ASSERT_TRUE(r) << r.error().message;
    const auto requests = server.requests();
    // The chain is /start and /same on the numeric loopback origin, then /away on localhost, then
    // /back on the numeric origin again. Requests 0 and 1 must carry Authorization and Cookie,
    // while 2 and 3 must not, so credentials do not return even when the chain comes back to the
    // first origin. X-Kept must be on all four.
    ASSERT_EQ(requests.size(), 4u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i].path);
        const bool first_origin = i < 2;
        EXPECT_EQ(requests[i].header("Authorization").has_value(), first_origin);
        EXPECT_EQ(requests[i].header("Cookie").has_value(), first_origin);
        EXPECT_EQ(requests[i].header("X-Kept"), "1");
    }
}

// A CR LF in a header value fails as setup, and no request reaches the server, so the value is
// checked before anything is sent.
TEST_F(Client, HeadersCannotSmuggleLines) {
    Settings s = client();
    s.headers = {{"X-Bad", "a\r\nInjected: 1"}};
    auto r = fetch(server.url("/h"), s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().failure, Failure::setup);
    EXPECT_TRUE(server.requests().empty());
}

// The client does not undo Content-Encoding: the headers still say gzip and the body is the
// compressed stream.
TEST_F(Client, ACodedBodyIsHandedOverAsItCame) {
    ASSERT_TRUE(server.set_route("/coded", {.body = "plain text", .gzip = true}));
    auto r = fetch(server.url("/coded"), client());
    ASSERT_TRUE(r);
    EXPECT_EQ(find(r->head.headers, "Content-Encoding"), "gzip");
    ASSERT_GE(r->body.size(), 2u);
    EXPECT_EQ(r->body[0], 0x1f); // the gzip magic, not the text
    EXPECT_EQ(r->body[1], 0x8b);
}

// The same 100000-byte body is sent with a Content-Length, chunked, and ended by close.
// head.content_length is set only for the first; the others give nullopt.
TEST_F(Client, BodyFramings) {
    const std::string body(100000, 'b');
    for (const Framing framing : {Framing::length, Framing::chunked, Framing::close}) {
        // The framing is traced by its integer value.
        SCOPED_TRACE(static_cast<int>(framing));
        ASSERT_TRUE(server.set_route("/f", {.body = body, .framing = framing}));
        auto r = fetch(server.url("/f"), client());
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(text(r->body), body);
        EXPECT_EQ(r->head.content_length,
                  framing == Framing::length ? std::optional<std::uint64_t>(100000) : std::nullopt);
    }
}

TEST_F(Client, AStalledServerIsLeft) {
    struct Case {
        Stall stall;
        Failure failure;
    };
    // A server that stalls before its head must fail as request; one that stalls mid-body must
    // fail as body.
    for (const Case c : {Case{Stall::head, Failure::request}, Case{Stall::body, Failure::body}}) {
        SCOPED_TRACE(static_cast<int>(c.stall));
        ASSERT_TRUE(server.set_route("/stall", {.body = std::string(1000, 's'), .stall = c.stall}));
        const auto start = Clock::now();
        auto r = fetch(server.url("/stall"), client(limits(2s)));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().failure, c.failure) << r.error().message;
        // The 30s bound only catches a hang; it sits far above the 2s given to limits, so timing
        // noise does not fail the test.
        EXPECT_LT(Clock::now() - start, 30s);
    }
}

TEST_F(Client, TheTotalBoundEndsASlowRequest) {
    ASSERT_TRUE(server.set_route("/stall", {.stall = Stall::head}));
    // limits gets 60s, far above total, so ending well within 30s points to the 1500ms total
    // bound.
    Limits l = limits(60s);
    l.total = 1500ms;
    const auto start = Clock::now();
    auto r = fetch(server.url("/stall"), client(l));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().failure, Failure::request);
    EXPECT_LT(Clock::now() - start, 30s);
}

TEST_F(Client, AServerThatNeverAnswersTheHandshakeIsLeft) {
    // Connections complete in the backlog, but nobody ever accepts them.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port stays 0, so the kernel picks a free port, which getsockname reads back.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // With a backlog the kernel completes TCP connections while accept is never called, so the TLS
    // handshake gets no reply.
    ASSERT_EQ(listen(fd, 8), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    Limits l = limits();
    // The short connect bound is what this test expects to end the unanswered handshake.
    l.connect = 1500ms;
    const auto start = Clock::now();
    auto r = fetch("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", client(l));
    // Closed right after fetch returns and before the asserts, so a failing ASSERT does not leak
    // the socket.
    close(fd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().failure, Failure::request);
    EXPECT_LT(Clock::now() - start, 30s);
}

TEST_F(Client, BodiesLargerThanAllowedAreRefused) {
    Limits l = limits();
    l.max_body = 64 * 1024;
    struct Case {
        Framing framing;
        std::uint64_t most_taken;
    };
    // With a Content-Length the body is refused before any of it is taken.
    for (const Case c :
         {Case{Framing::length, 0}, Case{Framing::chunked, 64 * 1024}, Case{Framing::close, 64 * 1024}}) {
        SCOPED_TRACE(static_cast<int>(c.framing));
        // 1 << 20 gives a 1 MiB body, sixteen times the 64 KiB limit.
        ASSERT_TRUE(server.set_route("/big", {.framing = c.framing, .repeat = Repeat{"x", 1 << 20}}));
        std::uint64_t taken = 0;
        // get streams the body to the second callback, and taken counts what it was handed. With a
        // Content-Length nothing may reach it; with the other framings at most 64 KiB may.
        auto head = get(
            server.url("/big"), client(l), [](const Head&) { return Next::go_on; },
            [&](std::span<const std::uint8_t> piece) {
                taken += piece.size();
                return Next::go_on;
            });
        ASSERT_FALSE(head);
        EXPECT_EQ(head.error().failure, Failure::too_large);
        EXPECT_LE(taken, c.most_taken);
    }
    // At the limit exactly is fine.
    ASSERT_TRUE(server.set_route("/exact", {.repeat = Repeat{"x", 64 * 1024}}));
    auto exact = fetch(server.url("/exact"), client(l));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->body.size(), 64u * 1024);
}

// The header promises 100 bytes, but 10 arrive before the close; that must be a body failure, not
// a short success.
TEST_F(Client, ABodyShorterThanAnnouncedFails) {
    ASSERT_TRUE(server.set_route(
        "/short", {.headers = {{"Connection", "close"}}, .body = "0123456789", .declared_length = "100"}));
    auto r = fetch(server.url("/short"), client());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().failure, Failure::body);
}

// A 404 with a 4 MiB body still returns the response, with the status and an empty body.
TEST_F(Client, AnswersOutsideSuccessKeepTheirBodyUnread) {
    ASSERT_TRUE(server.set_route("/missing", {.status = 404, .repeat = Repeat{"x", 4 << 20}}));
    auto r = fetch(server.url("/missing"), client());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.status, 404);
    EXPECT_TRUE(r->body.empty());
}

// An exception from the head callback is caught, and its text ends up in the error message.
TEST_F(Client, ACallbackThatThrowsEndsTheRequest) {
    ASSERT_TRUE(server.set_route("/x", {.body = "x"}));
    auto r = get(
        server.url("/x"), client(), [](const Head&) -> Next { throw std::runtime_error("boom"); },
        [](std::span<const std::uint8_t>) { return Next::go_on; });
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("boom"), std::string::npos);
}

// Adds a local proxy that logs each request it sees as entries keyed method and target.
class ClientProxy : public Client {
  protected:
    Proxy proxy;
};

// Each variable spelling is tried on its own. An HTTPS request must then go through the proxy as a
// CONNECT whose target is the server's loopback address and port.
TEST_F(ClientProxy, HttpsThroughTheVariables) {
    ASSERT_TRUE(server.set_route("/p", {.body = "through"}));
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
        SCOPED_TRACE(name);
        // The proxy's log grows across the loop, so before lets each pass count only its own
        // request.
        const auto before = proxy.requests().size();
        // Declared inside the loop body, so it is destroyed at the end of each pass, before the
        // next name is set.
        ScopedEnvironment scoped;
        scoped.set(name, proxy.url());
        auto r = fetch(server.url("/p"), client());
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(text(r->body), "through");
        const auto seen = proxy.requests();
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().at("method"), "CONNECT");
        EXPECT_EQ(seen.back().at("target"), "127.0.0.1:" + std::to_string(server.port()));
    }
}

// For plain HTTP the proxy gets a GET whose target is the full absolute URL, not a CONNECT tunnel.
TEST_F(ClientProxy, HttpThroughTheVariables) {
    HttpsServer plain = update_server(HttpsServer::Transport::http);
    ASSERT_TRUE(plain.set_route("/p", {.body = "forwarded"}));
    for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY"}) {
        SCOPED_TRACE(name);
        const auto before = proxy.requests().size();
        ScopedEnvironment scoped;
        scoped.set(name, proxy.url());
        auto r = fetch(plain.url("/p"), client());
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(text(r->body), "forwarded");
        const auto seen = proxy.requests();
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().at("method"), "GET");
        EXPECT_EQ(seen.back().at("target"), plain.url("/p"));
    }
}

// NO_PROXY in either spelling, listing both local names, sends the request direct; the proxy is
// checked once after the loop, so neither pass may touch it.
TEST_F(ClientProxy, NoProxyGoesDirect) {
    ASSERT_TRUE(server.set_route("/p", {.body = "direct"}));
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        ScopedEnvironment scoped;
        scoped.set("HTTPS_PROXY", proxy.url()).set(name, "localhost,127.0.0.1");
        auto r = fetch(server.url("/p"), client());
        ASSERT_TRUE(r) << r.error().message;
    }
    EXPECT_TRUE(proxy.requests().empty());
}

// Port 1 on loopback serves as an unreachable proxy. The request must fail and the server must see
// nothing, so there is no fallback to a direct connection.
TEST_F(ClientProxy, AnUnreachableProxyFailsTheRequest) {
    ScopedEnvironment scoped;
    scoped.set("HTTPS_PROXY", "http://127.0.0.1:1");
    ASSERT_TRUE(server.set_route("/p", {.body = "x"}));
    auto r = fetch(server.url("/p"), client());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().failure, Failure::request);
    EXPECT_TRUE(server.requests().empty());
}

// Settings::environment supplies the proxy variables in place of the process's own: the process
// points at the unreachable port, yet the request goes through the working proxy.
TEST_F(ClientProxy, ExplicitEnvironmentWinsOverTheProcess) {
    ASSERT_TRUE(server.set_route("/p", {.body = "x"}));
    ScopedEnvironment scoped;
    scoped.set("HTTPS_PROXY", "http://127.0.0.1:1");
    Settings s = client();
    s.environment = Environment{{"HTTPS_PROXY", proxy.url()}};
    auto r = fetch(server.url("/p"), s);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(proxy.requests().size(), 1u);
}

} // namespace
} // namespace updater_test
