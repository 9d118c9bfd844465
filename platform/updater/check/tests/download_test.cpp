// The package download against the local update server.

#include "platform/updater/download.hpp"

#include <gtest/gtest.h>

#include <random>

#include "network_fixture.hpp"

namespace updater_test {
namespace {

using namespace platform::updater;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The fixed seed gives the same bytes on every run, so a failure can be reproduced; the mask keeps
// each value to one byte.
std::string package_bytes(std::size_t size) {
    std::mt19937 random(42);
    std::string bytes(size, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random() & 0xFF);
    return bytes;
}

// What the callbacks saw.
struct Seen {
    // Length of each chunk callback, in call order.
    std::vector<std::size_t> pieces;
    // The total reported with each chunk; nullopt when no usable length was given.
    std::vector<std::optional<std::uint64_t>> totals;
    int finished = 0;
    // Cleared if a chunk arrives after finish has run, since finish must come last.
    bool finished_after_last_piece = true;

    // The lambdas capture this, so the Seen must outlive the download that uses them.
    OnChunk chunk() {
        return [this](std::size_t length, std::optional<std::uint64_t> total) {
            if (finished) finished_after_last_piece = false;
            pieces.push_back(length);
            totals.push_back(total);
        };
    }
    OnFinish finish() {
        return [this] { ++finished; };
    }
    std::uint64_t sum() const {
        std::uint64_t s = 0;
        for (auto p : pieces)
            s += p;
        return s;
    }
};

// Builds Update values that point a download at the local server, trusting the test CA.
class Download : public NetworkTest {
  protected:
    // Versions 0.2.0 over 0.1.1 and a fixed signature string fill the fields download takes. The
    // package limits get a 10s connect bound and a low-speed rule of 1 byte per 2s window, so
    // stalls end quickly.
    Update update(const std::string& url) const {
        Update u;
        u.version = *platform::Version::parse("0.2.0");
        u.current_version = *platform::Version::parse("0.1.1");
        u.download_url = url;
        u.signature = "c2ln";
        u.request.extra_ca_file = test_tls().ca.string();
        u.request.package = package_limits();
        u.request.package.connect = 10s;
        u.request.package.low_speed_bytes = 1;
        u.request.package.low_speed_window = 2s;
        return u;
    }

    HttpsServer server = update_server();
    const std::string package = package_bytes(300 * 1024);
};

// With a Content-Length, every chunk reports the full size as its total, and finish runs once,
// after the last chunk. The request asks for application/octet-stream, sends user_agent and adds
// no Accept-Encoding.
TEST_F(Download, TheWholePackageWithItsAnnouncedLength) {
    ASSERT_TRUE(server.set_route("/pkg", {.body = package}));
    Seen seen;
    auto bytes = download(update(server.url("/pkg")), seen.chunk(), seen.finish());
    ASSERT_TRUE(bytes) << bytes.error().describe();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package);
    EXPECT_EQ(seen.sum(), package.size());
    for (const auto& total : seen.totals)
        EXPECT_EQ(total, package.size());
    EXPECT_EQ(seen.finished, 1);
    EXPECT_TRUE(seen.finished_after_last_piece);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Accept"), "application/octet-stream");
    EXPECT_EQ(requests[0].header("User-Agent"), std::string(user_agent));
    EXPECT_EQ(requests[0].header("Accept-Encoding"), std::nullopt);
}

// Chunked and close framings give nullopt totals, yet the bytes still arrive complete.
TEST_F(Download, WithoutAContentLengthThereIsNoTotal) {
    for (const Framing framing : {Framing::chunked, Framing::close}) {
        SCOPED_TRACE(static_cast<int>(framing));
        ASSERT_TRUE(server.set_route("/pkg", {.body = package, .framing = framing}));
        Seen seen;
        auto bytes = download(update(server.url("/pkg")), seen.chunk(), seen.finish());
        ASSERT_TRUE(bytes) << bytes.error().describe();
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package);
        for (const auto& total : seen.totals)
            EXPECT_EQ(total, std::nullopt);
        EXPECT_EQ(seen.finished, 1);
    }
}

TEST_F(Download, AnInvalidContentLengthIsNoTotal) {
    // Only a plain decimal number is a total for the piece callback.
    ASSERT_TRUE(
        server.set_route("/pkg", {.headers = {{"Content-Length", "+12"}}, .body = package, .framing = Framing::close}));
    Seen seen;
    (void)download(update(server.url("/pkg")), seen.chunk(), seen.finish());
    // At least one chunk must arrive, or the loop below would pass without checking anything.
    ASSERT_FALSE(seen.totals.empty());
    for (const auto& total : seen.totals)
        EXPECT_EQ(total, std::nullopt);
}

// As with the HTTP client, the gzip stream is handed back untouched, so the bytes differ from the
// package and start with the gzip magic.
TEST_F(Download, ACodedBodyIsTakenAsItComes) {
    ASSERT_TRUE(server.set_route("/pkg", {.body = package, .gzip = true}));
    auto bytes = download(update(server.url("/pkg")), {}, {});
    ASSERT_TRUE(bytes) << bytes.error().describe();
    EXPECT_NE(std::string(bytes->begin(), bytes->end()), package);
    ASSERT_GE(bytes->size(), 2u);
    EXPECT_EQ((*bytes)[0], 0x1f);
    EXPECT_EQ((*bytes)[1], 0x8b);
}

// By default a plain http URL is refused at Stage::download with a message naming plain http, and
// neither the server nor the callbacks are reached. Setting plain_http_allowed lets the same URL
// through.
TEST_F(Download, APlainHttpUrlIsFetchedOnlyWhenInsecureTransportIsAllowed) {
    HttpsServer plain = update_server(HttpsServer::Transport::http);
    ASSERT_TRUE(plain.set_route("/pkg", {.body = package}));
    Seen seen;
    auto refused = download(update(plain.url("/pkg")), seen.chunk(), seen.finish());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().stage, Stage::download);
    EXPECT_NE(refused.error().message.find("plain http"), std::string::npos) << refused.error().message;
    EXPECT_TRUE(plain.paths().empty());
    EXPECT_TRUE(seen.pieces.empty());
    EXPECT_EQ(seen.finished, 0);

    Update allowed = update(plain.url("/pkg"));
    allowed.plain_http_allowed = true;
    auto bytes = download(allowed, {}, {});
    ASSERT_TRUE(bytes) << bytes.error().describe();
    EXPECT_EQ(bytes->size(), package.size());
}

TEST_F(Download, RedirectsAreFollowed) {
    ASSERT_TRUE(server.set_route("/pkg", {.body = package}));
    // Three redirects lead to the package, which must arrive whole.
    ASSERT_TRUE(server.set_route("/moved", {.redirects = Redirects{3, "/pkg"}}));
    auto bytes = download(update(server.url("/moved")), {}, {});
    ASSERT_TRUE(bytes) << bytes.error().describe();
    EXPECT_EQ(bytes->size(), package.size());

    // Down to plain HTTP only where the first hop could have been plain.
    HttpsServer plain = update_server(HttpsServer::Transport::http);
    ASSERT_TRUE(plain.set_route("/pkg", {.body = package}));
    ASSERT_TRUE(server.set_route("/to-plain", {.status = 307, .headers = {{"Location", plain.url("/pkg")}}}));
    // An HTTPS first hop that redirects to plain HTTP is refused before the plain server is
    // touched, unless plain_http_allowed is set.
    auto refused = download(update(server.url("/to-plain")), {}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().stage, Stage::download);
    EXPECT_TRUE(plain.paths().empty());
    Update allowed = update(server.url("/to-plain"));
    allowed.plain_http_allowed = true;
    auto downgraded = download(allowed, {}, {});
    ASSERT_TRUE(downgraded) << downgraded.error().describe();
    EXPECT_EQ(downgraded->size(), package.size());
}

// A 404, a 500 and an unreachable port each fail at Stage::download with no callbacks.
// server.paths() listing each path exactly once shows nothing is retried.
TEST_F(Download, OneSourceAndNoSecondTry) {
    ASSERT_TRUE(server.set_route("/404", {.status = 404, .body = "missing"}));
    ASSERT_TRUE(server.set_route("/500", {.status = 500, .body = "broken"}));
    for (const std::string& url : {server.url("/404"), server.url("/500"), std::string("https://127.0.0.1:1/pkg")}) {
        SCOPED_TRACE(url);
        Seen seen;
        auto bytes = download(update(url), seen.chunk(), seen.finish());
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().stage, Stage::download);
        EXPECT_TRUE(seen.pieces.empty());
        EXPECT_EQ(seen.finished, 0);
    }
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/404", "/500"}));
}

// With max_body 64 KiB and an 8 MiB body, a Content-Length means refusal before any chunk, while
// chunked and close stop by 64 KiB; finish never runs.
TEST_F(Download, APackageLargerThanAllowedIsRefusedWithoutFillingMemory) {
    Update u = update(server.url("/pkg"));
    u.request.package.max_body = 64 * 1024;
    struct Case {
        Framing framing;
        std::uint64_t most_taken;
    };
    for (const Case c :
         {Case{Framing::length, 0}, Case{Framing::chunked, 64 * 1024}, Case{Framing::close, 64 * 1024}}) {
        SCOPED_TRACE(static_cast<int>(c.framing));
        // 8 << 20 is 8 MiB, 128 times the limit.
        ASSERT_TRUE(server.set_route("/pkg", {.framing = c.framing, .repeat = Repeat{"p", 8 << 20}}));
        Seen seen;
        auto bytes = download(u, seen.chunk(), seen.finish());
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().stage, Stage::download);
        EXPECT_LE(seen.sum(), c.most_taken);
        EXPECT_EQ(seen.finished, 0);
    }
}

TEST_F(Download, BytesBeyondTheContentLengthAreNeverTaken) {
    // The server announces 1000 bytes and goes on sending: the transfer ends at
    // the announced length, and the rest never reaches memory.
    ASSERT_TRUE(
        server.set_route("/pkg", {.headers = {{"Connection", "close"}}, .body = package, .declared_length = "1000"}));
    Seen seen;
    auto bytes = download(update(server.url("/pkg")), seen.chunk(), seen.finish());
    ASSERT_TRUE(bytes) << bytes.error().describe();
    EXPECT_EQ(bytes->size(), 1000u);
    EXPECT_EQ(seen.sum(), 1000u);
    // The 1000 bytes kept are the package's first 1000, in order.
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package.substr(0, 1000));
}

// /short announces 10 bytes more than it sends, and /stall stops partway through the body. Both
// must fail without finish, and one 60s bound covers the two cases together.
TEST_F(Download, AShortOrStalledBodyFails) {
    ASSERT_TRUE(server.set_route("/short", {.headers = {{"Connection", "close"}},
                                            .body = package,
                                            .declared_length = std::to_string(package.size() + 10)}));
    ASSERT_TRUE(server.set_route("/stall", {.body = package, .stall = Stall::body}));
    const auto start = Clock::now();
    for (const char* path : {"/short", "/stall"}) {
        SCOPED_TRACE(path);
        Seen seen;
        auto bytes = download(update(server.url(path)), seen.chunk(), seen.finish());
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().stage, Stage::download);
        EXPECT_EQ(seen.finished, 0);
    }
    EXPECT_LT(Clock::now() - start, 60s);
}

// An exception from either callback becomes a Stage::download error instead of leaving download.
TEST_F(Download, CallbacksThatThrowFailTheDownload) {
    ASSERT_TRUE(server.set_route("/pkg", {.body = package}));
    auto in_chunk = download(update(server.url("/pkg")),
                             [](std::size_t, std::optional<std::uint64_t>) { throw std::runtime_error("chunk"); }, {});
    ASSERT_FALSE(in_chunk);
    EXPECT_EQ(in_chunk.error().stage, Stage::download);
    auto in_finish = download(update(server.url("/pkg")), {}, [] { throw std::runtime_error("finish"); });
    ASSERT_FALSE(in_finish);
    EXPECT_EQ(in_finish.error().stage, Stage::download);
}

} // namespace
} // namespace updater_test
