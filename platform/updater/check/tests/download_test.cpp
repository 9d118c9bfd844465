// The package download against the local update server.

#include "platform/updater/download.hpp"

#include <gtest/gtest.h>

#include <random>

#include "fixture.hpp"

namespace updater_test {
namespace {

using namespace platform::updater;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string package_bytes(std::size_t size) {
    std::mt19937 random(42);
    std::string bytes(size, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random() & 0xFF);
    return bytes;
}

// What the callbacks saw.
struct Seen {
    std::vector<std::size_t> pieces;
    std::vector<std::optional<std::uint64_t>> totals;
    int finished = 0;
    bool finished_after_last_piece = true;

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

class Download : public NetworkTest {
  protected:
    Update update(const std::string& url) const {
        Update u;
        u.version = *platform::Version::parse("0.2.0");
        u.current_version = *platform::Version::parse("0.1.1");
        u.download_url = url;
        u.signature = "c2ln";
        u.request.extra_ca_file = ca.ca.string();
        u.request.package = package_limits();
        u.request.package.connect = 10s;
        u.request.package.low_speed_bytes = 1;
        u.request.package.low_speed_window = 2s;
        return u;
    }

    UpdateServer server{ca};
    const std::string package = package_bytes(300 * 1024);
};

TEST_F(Download, TheWholePackageWithItsAnnouncedLength) {
    server.route("/pkg", {{"body_b64", base64(package)}});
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
    EXPECT_EQ(header(requests[0], "Accept"), "application/octet-stream");
    EXPECT_EQ(header(requests[0], "User-Agent"), std::string(user_agent));
    EXPECT_EQ(header(requests[0], "Accept-Encoding"), std::nullopt);
}

TEST_F(Download, WithoutAContentLengthThereIsNoTotal) {
    for (const char* framing : {"chunked", "close"}) {
        SCOPED_TRACE(framing);
        server.route("/pkg", {{"body_b64", base64(package)}, {"framing", framing}});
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
    server.route("/pkg",
                 {{"body_b64", base64(package)}, {"framing", "close"}, {"headers", {{"Content-Length", "+12"}}}});
    Seen seen;
    (void)download(update(server.url("/pkg")), seen.chunk(), seen.finish());
    ASSERT_FALSE(seen.totals.empty());
    for (const auto& total : seen.totals)
        EXPECT_EQ(total, std::nullopt);
}

TEST_F(Download, ACodedBodyIsTakenAsItComes) {
    server.route("/pkg", {{"body_b64", base64(package)}, {"gzip", true}});
    auto bytes = download(update(server.url("/pkg")), {}, {});
    ASSERT_TRUE(bytes) << bytes.error().describe();
    EXPECT_NE(std::string(bytes->begin(), bytes->end()), package);
    ASSERT_GE(bytes->size(), 2u);
    EXPECT_EQ((*bytes)[0], 0x1f);
    EXPECT_EQ((*bytes)[1], 0x8b);
}

TEST_F(Download, APlainHttpUrlIsFetchedAllTheSame) {
    UpdateServer plain(ca, UpdateServer::Transport::http);
    plain.route("/pkg", {{"body_b64", base64(package)}});
    auto bytes = download(update(plain.url("/pkg")), {}, {});
    ASSERT_TRUE(bytes) << bytes.error().describe();
    EXPECT_EQ(bytes->size(), package.size());
}

TEST_F(Download, RedirectsAreFollowed) {
    server.route("/pkg", {{"body_b64", base64(package)}});
    server.route("/moved", {{"redirects", {{"count", 3}, {"to", "/pkg"}}}});
    auto bytes = download(update(server.url("/moved")), {}, {});
    ASSERT_TRUE(bytes) << bytes.error().describe();
    EXPECT_EQ(bytes->size(), package.size());

    // Even to plain HTTP: the package's signature, not its transport, vouches for it.
    UpdateServer plain(ca, UpdateServer::Transport::http);
    plain.route("/pkg", {{"body_b64", base64(package)}});
    server.route("/to-plain", {{"status", 307}, {"headers", {{"Location", plain.url("/pkg")}}}});
    auto downgraded = download(update(server.url("/to-plain")), {}, {});
    ASSERT_TRUE(downgraded) << downgraded.error().describe();
    EXPECT_EQ(downgraded->size(), package.size());
}

TEST_F(Download, OneSourceAndNoSecondTry) {
    server.route("/404", {{"status", 404}, {"body", "missing"}});
    server.route("/500", {{"status", 500}, {"body", "broken"}});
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

TEST_F(Download, APackageLargerThanAllowedIsRefusedWithoutFillingMemory) {
    Update u = update(server.url("/pkg"));
    u.request.package.max_body = 64 * 1024;
    struct Case {
        const char* framing;
        std::uint64_t most_taken;
    };
    for (const Case c : {Case{"length", 0}, Case{"chunked", 64 * 1024}, Case{"close", 64 * 1024}}) {
        SCOPED_TRACE(c.framing);
        server.route("/pkg", {{"repeat", {"p", 8 << 20}}, {"framing", c.framing}});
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
    server.route("/pkg",
                 {{"body_b64", base64(package)}, {"declared_length", "1000"}, {"headers", {{"Connection", "close"}}}});
    Seen seen;
    auto bytes = download(update(server.url("/pkg")), seen.chunk(), seen.finish());
    ASSERT_TRUE(bytes) << bytes.error().describe();
    EXPECT_EQ(bytes->size(), 1000u);
    EXPECT_EQ(seen.sum(), 1000u);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package.substr(0, 1000));
}

TEST_F(Download, AShortOrStalledBodyFails) {
    server.route("/short", {{"body_b64", base64(package)},
                            {"declared_length", std::to_string(package.size() + 10)},
                            {"headers", {{"Connection", "close"}}}});
    server.route("/stall", {{"body_b64", base64(package)}, {"stall", "body"}});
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

TEST_F(Download, CallbacksThatThrowFailTheDownload) {
    server.route("/pkg", {{"body_b64", base64(package)}});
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
