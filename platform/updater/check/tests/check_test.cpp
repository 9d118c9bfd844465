// The update check against the local update server: the endpoint loop, the
// version rule and the platform choice, as the server sees them.

#include "platform/updater/update_checker.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "network_fixture.hpp"
#include "platform/thread.hpp"
#include "platform/updater/download.hpp"
#include "platform/updater/manifest.hpp"
#include "proxy.hpp"

namespace updater_test {
namespace {

using namespace platform::updater;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The expected bundle path for this executable is the enclosing .app directory, as
// TheUpdateCarriesWhatTheManifestSaid checks.
const char* const executable = "/opt/Kelmora Trading.app/Contents/MacOS/kelmora-desktop";
// Nothing listens on port 1 of the loopback address: a request there fails.
const char* const unreachable = "https://127.0.0.1:1/latest.json";

// The default signature is passed through as opaque text; no test here verifies it.
json entry(const std::string& url, const std::string& signature = "c2lnbmF0dXJl") {
    return {{"url", url}, {"signature", signature}};
}

class Check : public NetworkTest {
  protected:
    // One answer per route: a manifest for version `version` with a package
    // for this platform.
    json manifest(const std::string& version) const {
        // The only package sits under the full key for the target set in options(), so the first
        // platform key matches.
        return {{"version", version},
                {"notes", "Fixes"},
                {"pub_date", "2025-03-01T09:30:00Z"},
                {"platforms", {{"linux-x86_64-app", entry(server.url("/pkg.tar.gz"))}}}};
    }
    Route ok(const json& body) const { return {.body = body.dump()}; }

    Options options() const {
        Options o;
        o.extra_ca_file = test_tls().ca.string();
        o.manifest = manifest_limits();
        // A one-byte-per-two-seconds floor makes a stalled server fail within seconds rather than
        // hanging the test.
        o.manifest.connect = 10s;
        o.manifest.low_speed_bytes = 1;
        o.manifest.low_speed_window = 2s;
        // Fixed regardless of the build machine, so platform keys and filled placeholders are the
        // same everywhere.
        o.target = {"linux", "x86_64", "app"};
        return o;
    }

    UpdateResult<std::optional<Update>> check(const std::vector<std::string>& endpoints,
                                              const std::string& running = "0.1.1") const {
        return check_with(endpoints, running, options());
    }

    // `more` adds to the updater settings.
    UpdateResult<std::optional<Update>> check_with(const std::vector<std::string>& endpoints,
                                                   const std::string& running, Options o,
                                                   const json& more = json::object()) const {
        // from_json refuses settings without a pubkey string; check itself never reads its value.
        json settings = {{"endpoints", endpoints}, {"pubkey", "a2V5"}};
        // Keys in more override the defaults above, which is how tests switch on a settings flag.
        settings.update(more);
        // The running version is dereferenced unchecked, so each case must give one that parses.
        auto checker = UpdateChecker::build(settings, *platform::Version::parse(running),
                                            std::filesystem::path(executable), std::move(o));
        if (!checker) return std::unexpected(checker.error());
        return checker->check();
    }

    // Each test gets a fresh server, so paths() and requests() hold only that test's traffic.
    HttpsServer server = update_server();
};

// The 204 returns from inside the endpoint loop, so /b is never requested.
TEST_F(Check, NoContentEndsTheCheckWithNoUpdate) {
    ASSERT_TRUE(server.set_route("/a", {.status = 204}));
    ASSERT_TRUE(server.set_route("/b", ok(manifest("0.2.0"))));
    auto r = check({server.url("/a"), server.url("/b")});
    ASSERT_TRUE(r) << r.error().describe();
    EXPECT_FALSE(*r);
    EXPECT_EQ(server.paths(), std::vector<std::string>{"/a"});

    // Even after an endpoint that failed.
    auto after_failure = check({unreachable, server.url("/a")});
    ASSERT_TRUE(after_failure) << after_failure.error().describe();
    EXPECT_FALSE(*after_failure);
}

// Answers outside 2xx record nothing, so lists of only such answers end in the network error for
// no manifest at all.
TEST_F(Check, AnswersOutsideSuccessMoveOnToTheNextEndpoint) {
    ASSERT_TRUE(server.set_route("/404", {.status = 404, .body = "missing"}));
    ASSERT_TRUE(server.set_route("/500", {.status = 500, .body = "broken"}));
    ASSERT_TRUE(server.set_route("/good", ok(manifest("0.2.0"))));
    struct Case {
        std::vector<std::string> paths;
        bool update;
    };
    // Each case lists endpoint paths in order and whether an update from /good is expected.
    const Case cases[] = {
        {{"/404"}, false},         {{"/500"}, false},         {{"/404", "/500"}, false},
        {{"/404", "/good"}, true}, {{"/500", "/good"}, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> endpoints;
        for (const auto& p : c.paths)
            endpoints.push_back(server.url(p));
        auto r = check(endpoints);
        SCOPED_TRACE(endpoints.front());
        if (c.update) {
            ASSERT_TRUE(r) << r.error().describe();
            ASSERT_TRUE(*r);
            EXPECT_EQ((*r)->version.to_string(), "0.2.0");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().stage, Stage::network);
        }
    }
}

// Each of these bodies fails to parse as JSON, which ends the check without trying the next
// endpoint.
TEST_F(Check, ABodyThatIsNotJsonEndsTheCheckAtOnce) {
    ASSERT_TRUE(server.set_route("/empty", {.body = ""}));
    ASSERT_TRUE(server.set_route("/html", {.body = "<html>hello</html>"}));
    // The body is gzip-coded although the request carried no Accept-Encoding, and the check sees
    // bytes that do not parse.
    ASSERT_TRUE(server.set_route("/coded", {.body = manifest("0.2.0").dump(), .gzip = true}));
    ASSERT_TRUE(server.set_route("/good", ok(manifest("0.2.0"))));
    for (const char* path : {"/empty", "/html", "/coded"}) {
        SCOPED_TRACE(path);
        const auto before = server.paths().size();
        auto r = check({server.url(path), server.url("/good")});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().stage, Stage::manifest);
        // Counting paths shows that /good was not requested after the failure.
        EXPECT_EQ(server.paths().size(), before + 1); // the second endpoint is not asked
    }
}

// A manifest that parses but breaks the rules is remembered, and only a later valid manifest
// clears it.
TEST_F(Check, AnInvalidManifestIsRememberedUntilAValidOne) {
    ASSERT_TRUE(server.set_route("/no-version", ok({{"url", server.url("/p")}, {"signature", "s"}})));
    ASSERT_TRUE(server.set_route("/404", {.status = 404}));
    ASSERT_TRUE(server.set_route("/good", ok(manifest("0.2.0"))));

    auto recovered = check({server.url("/no-version"), server.url("/good")});
    ASSERT_TRUE(recovered) << recovered.error().describe();
    ASSERT_TRUE(*recovered);

    // The 404 records nothing, so the remembered manifest error from the first endpoint is what
    // the check reports.
    auto remembered = check({server.url("/no-version"), server.url("/404")});
    ASSERT_FALSE(remembered);
    EXPECT_EQ(remembered.error().stage, Stage::manifest);

    // The later failure takes the place of the earlier one.
    auto replaced = check({unreachable, server.url("/no-version")});
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().stage, Stage::manifest);
    // Here the request failure comes second and replaces the manifest error, so the stage is
    // network.
    auto replaced_again = check({server.url("/no-version"), unreachable});
    ASSERT_FALSE(replaced_again);
    EXPECT_EQ(replaced_again.error().stage, Stage::network);
}

// Ten redirects are followed; an eleventh fails as a request failure, so the check moves on to the
// next endpoint.
TEST_F(Check, MoreThanTenRedirectsFailLikeNoAnswer) {
    ASSERT_TRUE(server.set_route("/good", ok(manifest("0.2.0"))));
    ASSERT_TRUE(server.set_route("/ten", {.redirects = Redirects{10, "/good"}}));
    ASSERT_TRUE(server.set_route("/eleven", {.redirects = Redirects{11, "/good"}}));

    auto ten = check({server.url("/ten")});
    ASSERT_TRUE(ten) << ten.error().describe();
    EXPECT_TRUE(*ten);

    auto eleven = check({server.url("/eleven")});
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().stage, Stage::network);

    auto next = check({server.url("/eleven"), server.url("/good")});
    ASSERT_TRUE(next) << next.error().describe();
    EXPECT_TRUE(*next);
}

// A leading v or vv is dropped, two or four version parts are invalid, a prerelease ranks below
// its release, and build metadata does not make a version newer.
TEST_F(Check, VersionsAgainstTheRunningOne) {
    struct Case {
        const char* published;
        const char* running;
        enum { none, update, invalid } outcome;
        const char* version = "";
    };
    // Each case gives the published and running versions, the expected outcome and, for an update,
    // the version as printed.
    const Case cases[] = {
        {"0.1.1", "0.1.1", Case::none},
        {"0.1.0", "0.1.1", Case::none},
        {"0.1.2", "0.1.1", Case::update, "0.1.2"},
        {"v0.1.2", "0.1.1", Case::update, "0.1.2"},
        {"vv0.1.2", "0.1.1", Case::update, "0.1.2"},
        {"0.1", "0.1.1", Case::invalid},
        {"0.1.2.3", "0.1.1", Case::invalid},
        {"0.2.0-beta.1", "0.1.1", Case::update, "0.2.0-beta.1"},
        {"0.2.0-beta.1", "0.2.0", Case::none},
        {"0.2.0-beta.2", "0.2.0-beta.1", Case::update, "0.2.0-beta.2"},
        {"0.1.1+build.9", "0.1.1", Case::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.published) + " over " + c.running);
        ASSERT_TRUE(server.set_route("/m", ok(manifest(c.published))));
        auto r = check({server.url("/m")}, c.running);
        switch (c.outcome) {
        case Case::none:
            ASSERT_TRUE(r) << r.error().describe();
            EXPECT_FALSE(*r);
            break;
        case Case::update:
            ASSERT_TRUE(r) << r.error().describe();
            ASSERT_TRUE(*r);
            EXPECT_EQ((*r)->version.to_string(), c.version);
            break;
        case Case::invalid:
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().stage, Stage::manifest);
            break;
        }
    }
}

// The full key wins over the os-arch key, keys match case-sensitively, and a top-level url is used
// only when no platforms object is present.
TEST_F(Check, PlatformEntryChoice) {
    struct Case {
        const char* name;
        json manifest;
        std::optional<std::string> signature; // of the chosen entry; none when the check fails
    };
    const std::string pkg = server.url("/pkg");
    // A missing signature marks a case whose check must fail at the manifest stage.
    const Case cases[] = {
        {"only the second key",
         {{"version", "0.2.0"}, {"platforms", {{"linux-x86_64", entry(pkg, "plain")}}}},
         "plain"},
        {"another architecture",
         {{"version", "0.2.0"}, {"platforms", {{"linux-aarch64", entry(pkg, "arm")}}}},
         std::nullopt},
        {"a capital letter",
         {{"version", "0.2.0"}, {"platforms", {{"Linux-x86_64-app", entry(pkg, "cap")}}}},
         std::nullopt},
        {"both keys",
         {{"version", "0.2.0"},
          {"platforms", {{"linux-x86_64", entry(pkg, "plain")}, {"linux-x86_64-app", entry(pkg, "app")}}}},
         "app"},
        {"top level only", {{"version", "0.2.0"}, {"url", pkg}, {"signature", "top"}}, "top"},
        {"platforms beside a top-level url",
         {{"version", "0.2.0"},
          {"url", server.url("/ignored")},
          {"signature", "top"},
          {"platforms", {{"linux-x86_64-app", entry(pkg, "app")}}}},
         "app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server.set_route("/m", ok(c.manifest)));
        auto r = check({server.url("/m")});
        if (c.signature) {
            ASSERT_TRUE(r) << r.error().describe();
            ASSERT_TRUE(*r);
            EXPECT_EQ((*r)->signature, *c.signature);
            EXPECT_EQ((*r)->download_url, pkg);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().stage, Stage::manifest);
        }
    }
    // No newer version: no update, and the missing entry does not matter.
    ASSERT_TRUE(server.set_route("/m", ok({{"version", "0.1.0"}, {"platforms", {{"linux-aarch64", entry(pkg)}}}})));
    auto older = check({server.url("/m")});
    ASSERT_TRUE(older) << older.error().describe();
    EXPECT_FALSE(*older);
}

// These cases reach the manifest rules through a real answer, so each failure must come out at the
// manifest stage.
TEST_F(Check, ManifestRulesSeenThroughTheServer) {
    const std::string pkg = server.url("/pkg");
    struct Case {
        const char* name;
        std::string body;
        bool valid;
    };
    // A url needs a signature, a pub_date must be a date when present, name may stand in for
    // version, and a repeated key is refused.
    const Case cases[] = {
        {"url without signature", json{{"version", "0.2.0"}, {"url", pkg}}.dump(), false},
        {"pub_date a word", json{{"version", "0.2.0"}, {"pub_date", "soon"}, {"url", pkg}, {"signature", "s"}}.dump(),
         false},
        {"no pub_date", json{{"version", "0.2.0"}, {"url", pkg}, {"signature", "s"}}.dump(), true},
        {"name for version", json{{"name", "0.2.0"}, {"url", pkg}, {"signature", "s"}}.dump(), true},
        {"a key twice", R"({"version": "0.2.0", "url": ")" + pkg + R"(", "signature": "s", "signature": "t"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server.set_route("/m", {.body = c.body}));
        auto r = check({server.url("/m")});
        EXPECT_EQ(r.has_value(), c.valid) << (r ? "" : r.error().describe());
        if (!r) {
            EXPECT_EQ(r.error().stage, Stage::manifest);
        }
    }
}

// Traces each Update field back to the manifest, the running version, the executable and the
// options.
TEST_F(Check, TheUpdateCarriesWhatTheManifestSaid) {
    json m = manifest("v0.2.0");
    ASSERT_TRUE(server.set_route("/m", ok(m)));
    auto r = check({server.url("/m")});
    ASSERT_TRUE(r) << r.error().describe();
    ASSERT_TRUE(*r);
    const Update& u = **r;
    EXPECT_EQ(u.version.to_string(), "0.2.0");
    EXPECT_EQ(u.current_version.to_string(), "0.1.1");
    EXPECT_EQ(u.download_url, server.url("/pkg.tar.gz"));
    EXPECT_EQ(u.signature, "c2lnbmF0dXJl");
    EXPECT_EQ(u.notes, "Fixes");
    EXPECT_EQ(u.pub_date, "2025-03-01T09:30:00Z");
    // The raw manifest kept in the Update equals the JSON served, with the version text still
    // unstripped.
    EXPECT_EQ(u.manifest, m);
    EXPECT_EQ(u.bundle_path, "/opt/Kelmora Trading.app");
    EXPECT_EQ(u.request.extra_ca_file, test_tls().ca.string());
}

// Placeholders are filled whether written as plain braces or as percent-encoded braces.
TEST_F(Check, PlaceholdersAsTheServerReceivesThem) {
    ASSERT_TRUE(server.set_route("/latest.json", {.status = 204}));
    auto plain = check({server.url("/latest.json?v={{current_version}}&t={{target}}&a={{arch}}&b={{bundle_type}}")},
                       "1.0.0+build.5");
    ASSERT_TRUE(plain) << plain.error().describe();
    auto encoded =
        check({server.url("/latest.json?v=%7B%7Bcurrent_version%7D%7D&t=%7B%7Btarget%7D%7D")}, "1.0.0-rc.1+build.5");
    ASSERT_TRUE(encoded) << encoded.error().describe();
    // The + in the build metadata reaches the server as %2B, and the build metadata is kept in the
    // filled version.
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/latest.json?v=1.0.0%2Bbuild.5&t=linux&a=x86_64&b=app",
                                                        "/latest.json?v=1.0.0-rc.1%2Bbuild.5&t=linux"}));
}

// Two checks give two requests, one with default headers and one with the caller's own.
TEST_F(Check, RequestHeaders) {
    ASSERT_TRUE(server.set_route("/m", {.status = 204}));
    ASSERT_TRUE(check({server.url("/m")}));
    Options own = options();
    own.headers = {{"Accept", "application/vnd.kelmora+json"}, {"X-Channel", "beta"}};
    ASSERT_TRUE(check_with({server.url("/m")}, "0.1.1", own));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), std::string(user_agent));
    // No Accept-Encoding is sent, so the server has no reason to compress the manifest.
    EXPECT_EQ(requests[0].header("Accept-Encoding"), std::nullopt);
    EXPECT_EQ(requests[1].header("Accept"), "application/vnd.kelmora+json");
    EXPECT_EQ(requests[1].header("X-Channel"), "beta");
}

// A stalled head is a failed request and lets the next endpoint answer; a stalled body is an
// unreadable answer and ends the check.
TEST_F(Check, AStalledServerDoesNotHoldTheCheck) {
    ASSERT_TRUE(server.set_route("/stall-head", {.stall = Stall::head}));
    ASSERT_TRUE(server.set_route("/stall-body", {.body = manifest("0.2.0").dump(), .stall = Stall::body}));
    ASSERT_TRUE(server.set_route("/good", ok(manifest("0.2.0"))));
    const auto start = Clock::now();

    auto alone = check({server.url("/stall-head")});
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().stage, Stage::network);

    auto moved_on = check({server.url("/stall-head"), server.url("/good")});
    ASSERT_TRUE(moved_on) << moved_on.error().describe();
    EXPECT_TRUE(*moved_on);

    // A body that stops half-way cannot be read: the check ends there.
    auto half = check({server.url("/stall-body"), server.url("/good")});
    ASSERT_FALSE(half);
    EXPECT_EQ(half.error().stage, Stage::network);
    // The low-speed limits in options() keep all three checks well under this bound.
    EXPECT_LT(Clock::now() - start, 60s);
}

// Both framings, a length given up front and chunked, must end the check as a manifest fault
// without asking /good.
TEST_F(Check, AnOversizedManifestEndsTheCheck) {
    // 2 << 20 gives 2,097,152 bytes of notes, more than manifest_limits() lets through, as the
    // expected failure shows.
    const std::string huge_notes(2 << 20, 'n');
    json big = manifest("0.2.0");
    big["notes"] = huge_notes;
    ASSERT_TRUE(server.set_route("/big", ok(big)));
    ASSERT_TRUE(server.set_route("/big-chunked", {.body = big.dump(), .framing = Framing::chunked}));
    ASSERT_TRUE(server.set_route("/good", ok(manifest("0.2.0"))));
    for (const char* path : {"/big", "/big-chunked"}) {
        SCOPED_TRACE(path);
        const auto before = server.paths().size();
        auto r = check({server.url(path), server.url("/good")});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().stage, Stage::manifest);
        EXPECT_EQ(server.paths().size(), before + 1);
    }
}

// Each redirect status pointing to plain HTTP is refused as a failed request, so the plain server
// must see no traffic.
TEST_F(Check, AManifestIsNotPulledDownToPlainHttp) {
    HttpsServer plain = update_server(HttpsServer::Transport::http);
    ASSERT_TRUE(plain.set_route("/latest.json", ok(manifest("0.2.0"))));
    ASSERT_TRUE(server.set_route("/good", ok(manifest("0.2.0"))));
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        ASSERT_TRUE(
            server.set_route("/latest.json", {.status = status, .headers = {{"Location", plain.url("/latest.json")}}}));
        auto refused = check({server.url("/latest.json")});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().stage, Stage::network);
        EXPECT_NE(refused.error().message.find("refused a redirect from " + server.url("/latest.json") +
                                               " to plain HTTP: " + plain.url("/latest.json")),
                  std::string::npos)
            << refused.error().message;

        // Like any request without an answer, it leaves the next endpoint to answer.
        auto next = check({server.url("/latest.json"), server.url("/good")});
        ASSERT_TRUE(next) << next.error().describe();
        EXPECT_TRUE(*next);
    }
    // The plain server received no request for any of the five statuses.
    EXPECT_TRUE(plain.paths().empty());

    // Settings that allow plain transport for the endpoint allow it for a redirect too.
    auto allowed =
        check_with({server.url("/latest.json")}, "0.1.1", options(), {{"dangerousInsecureTransportProtocol", true}});
    ASSERT_TRUE(allowed) << allowed.error().describe();
    EXPECT_TRUE(*allowed);
    EXPECT_EQ(plain.paths(), std::vector<std::string>{"/latest.json"});
}

// Spaces in the endpoint and the package URL reach the server as %20, both for the manifest
// request and for the download.
TEST_F(Check, UrlsAreReadAsTheUrlStandardReadsThem) {
    const std::string package = "package with blanks";
    ASSERT_TRUE(server.set_route(
        "/latest%20one.json",
        ok({{"version", "0.2.0"}, {"platforms", {{"linux-x86_64-app", entry(server.url("/a b.tar.gz"))}}}})));
    ASSERT_TRUE(server.set_route("/a%20b.tar.gz", {.body = package}));

    auto r = check({server.url("/latest one.json")});
    ASSERT_TRUE(r) << r.error().describe();
    ASSERT_TRUE(*r);
    // The download URL is stored after URL parsing, with the space already encoded.
    EXPECT_EQ((*r)->download_url, server.url("/a%20b.tar.gz"));
    auto bytes = download(**r, {}, {});
    ASSERT_TRUE(bytes) << bytes.error().describe();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package);
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/latest%20one.json", "/a%20b.tar.gz"}));
}

// The check does not screen the package URL's scheme; download refuses it and names the URL in its
// error.
TEST_F(Check, AUrlTheClientCannotFetchFailsTheDownloadNotTheCheck) {
    for (const char* url : {"mailto:updates@u.example", "file:///tmp/p.tar.gz", "ftp://127.0.0.1/p.tar.gz"}) {
        SCOPED_TRACE(url);
        ASSERT_TRUE(server.set_route("/m", ok({{"version", "0.2.0"}, {"url", url}, {"signature", "c2ln"}})));
        auto r = check({server.url("/m")});
        ASSERT_TRUE(r) << r.error().describe();
        ASSERT_TRUE(*r);
        auto bytes = download(**r, {}, {});
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().stage, Stage::download);
        EXPECT_NE(bytes.error().message.find(url), std::string::npos) << bytes.error().message;
    }
}

// On a thread with a stack far smaller than the updater thread's, so that any
// step recursing once per level of the document would overflow it.
TEST_F(Check, ADeeplyNestedManifestIsRefusedWithoutExhaustingTheStack) {
    // The test data holds a deeply nested document that was found to cause trouble, read as bytes
    // and required to be non-empty.
    std::ifstream fuzz_file(KELMORA_TESTDATA_DIR "/fuzz-findings/manifest-nested-20000.json", std::ios::binary);
    const std::string fuzz{std::istreambuf_iterator<char>(fuzz_file), {}};
    ASSERT_FALSE(fuzz.empty());
    json deepest = manifest("0.2.0");
    deepest["x"] = nullptr;
    std::string deepest_text = deepest.dump();
    // The null is replaced by 450,000 opening and 450,000 closing brackets, far deeper than any
    // accepted manifest.
    deepest_text.replace(deepest_text.find("null"), 4, std::string(450'000, '[') + std::string(450'000, ']'));
    // It must stay under the body limit so that the depth refusal, not too_large, is what gets
    // tested.
    ASSERT_LT(deepest_text.size(), *manifest_limits().max_body);

    ASSERT_TRUE(server.set_route("/fuzz", {.body = fuzz}));
    ASSERT_TRUE(server.set_route("/deepest", {.body = deepest_text}));
    ASSERT_TRUE(server.set_route("/good", ok(manifest("0.2.0"))));
    for (const char* path : {"/fuzz", "/deepest"}) {
        SCOPED_TRACE(path);
        UpdateResult<std::optional<Update>> alone = std::optional<Update>(), then_good = alone;
        // Both checks run on a 512 KiB stack and the thread is joined, so a stack overflow would
        // crash the test rather than pass it.
        auto ran = platform::run_thread("small-stack", 512 * 1024, platform::Join::wait, [&] {
            alone = check({server.url(path)});
            then_good = check({server.url(path), server.url("/good")});
        });
        ASSERT_TRUE(ran) << ran.error().message;
        ASSERT_FALSE(alone);
        EXPECT_EQ(alone.error().stage, Stage::manifest);
        EXPECT_NE(alone.error().message.find("nested deeper than " + std::to_string(max_manifest_depth)),
                  std::string::npos)
            << alone.error().message;
        // An invalid manifest, not a broken answer: the next endpoint is asked.
        ASSERT_TRUE(then_good) << then_good.error().describe();
        EXPECT_TRUE(*then_good);
    }
}

// The space in the host makes URL parsing fail after the target is filled in, which ends the check
// before any request, even to /good.
TEST_F(Check, AnEndpointThatIsNoUrlAfterTheSubstitutionEndsTheCheck) {
    ASSERT_TRUE(server.set_route("/good", ok(manifest("0.2.0"))));
    auto r = check({"https://exa mple.invalid/{{target}}", server.url("/good")});
    ASSERT_FALSE(r);
    EXPECT_TRUE(server.paths().empty());
}

// A missing CA file makes the HTTP client setup fail, which ends the check at the network stage
// before either endpoint is asked.
TEST_F(Check, NoClientNoCheck) {
    ASSERT_TRUE(server.set_route("/good", ok(manifest("0.2.0"))));
    Options o = options();
    o.extra_ca_file = (folders.root() / "missing.pem").string();
    auto r = check_with({server.url("/good"), server.url("/good")}, "0.1.1", o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, Stage::network);
    EXPECT_TRUE(server.paths().empty());
}

// HTTPS_PROXY from the environment reaches the client through the options, and the proxy sees the
// manifest request.
TEST_F(Check, ThroughAProxyFromTheEnvironment) {
    Proxy proxy;
    ASSERT_TRUE(server.set_route("/good", ok(manifest("0.2.0"))));
    ScopedEnvironment scoped;
    scoped.set("HTTPS_PROXY", proxy.url());
    auto r = check({server.url("/good")});
    ASSERT_TRUE(r) << r.error().describe();
    EXPECT_TRUE(*r);
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].at("method"), "CONNECT");
    // The single CONNECT names the server's host and port, so the HTTPS request went through the
    // proxy tunnel.
    EXPECT_EQ(seen[0].at("target"), "127.0.0.1:" + std::to_string(server.port()));
}

} // namespace
} // namespace updater_test
