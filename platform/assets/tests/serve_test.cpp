/*
 * Tests serve and serve_uri against a small in-memory asset table. It covers path clean-up, the
 * four-step fallback and its types, headers and policy, and origins other than the default. It
 * also checks that only HTML is made valid UTF-8, that a damaged stream is skipped, and that
 * status 500 is returned when even the index cannot be read.
 */
#include "platform/assets/serve.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/assets/policy.hpp"
#include "test_table.hpp"

using namespace platform::assets;
using namespace std::string_literals;

namespace {

const std::string configured = "default-src 'self'; img-src 'self'; style-src 'self'; connect-src 'self' ipc: "
                               "http://ipc.localhost https://app.example http://localhost:*";
// 8 + 43 + 2 = 53 characters, equal to sha256_source_length.
const std::string script_hash = "'sha256-" + std::string(43, 'A') + "='";
// configured has no script-src, so the served policy appends one holding 'self' and the global
// hash.
const std::string served = configured + "; script-src 'self' " + script_hash;

const std::string index_html = "<!doctype html><title>offline</title>";
const std::string offline_js = "start();";
const std::string offline_css = "p { margin: 0 }";
const std::string logo_svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
const std::string about_html = "<p>about</p>";
const std::string docs_html = "<p>docs</p>";
const std::string picture = "\x89PNG\r\n\x1a\n\xff\xfe"s;

// The script hash is global; the entry for "/index.html" adds no sources of its own.
test::Table offline_like() {
    return test::Table({{"/index.html", index_html},
                        {"/offline.js", offline_js},
                        {"/offline.css", offline_css},
                        {"/logo.svg", logo_svg},
                        {"/about.html", about_html},
                        {"/docs/index.html", docs_html},
                        {"/picture", picture}},
                       {{CspKind::script, script_hash}}, {{"/index.html", {}}});
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// Headers are compared as an ordered list: origin, type, then policy.
Headers html_headers(const std::string& type) {
    return {{"Access-Control-Allow-Origin", "kelmora://localhost"},
            {"Content-Type", type},
            {"Content-Security-Policy", served}};
}

Headers plain_headers(const std::string& type) {
    return {{"Access-Control-Allow-Origin", "kelmora://localhost"}, {"Content-Type", type}};
}

} // namespace

TEST(Serve, AnswersEachRequestWithTheRightFileTypeAndHeaders) {
    const auto t = offline_like();
    struct Case {
        std::string request;
        std::string body;
        Headers headers;
    };
    const std::vector<Case> cases{
        {"/", index_html, html_headers("text/html")},
        {"", index_html, html_headers("text/html")},
        {"/index.html", index_html, html_headers("text/html")},
        {"/offline.js?v=2#top", offline_js, plain_headers("text/javascript")},
        {"/offline.js#top?v=2", offline_js, plain_headers("text/javascript")},
        {"/offline.js/", offline_js, plain_headers("text/javascript")},
        {"/offline%2Ejs", offline_js, plain_headers("text/javascript")},
        {"/offline.css", offline_css, plain_headers("text/css")},
        {"/logo.svg", logo_svg, plain_headers("image/svg+xml")},
        // Fallbacks: the type follows the request, the policy the served page.
        {"/offline", index_html, html_headers("text/html")},
        {"/missing.css", index_html, html_headers("text/css")},
        {"/OFFLINE.JS", index_html, html_headers("text/javascript")},
        {"/offline.js//", index_html, html_headers("text/html")}, // ending "js/"
        {"/%ZZ", index_html, html_headers("text/html")},
        {"//", index_html, html_headers("text/html")},
        // The ".html" and "/index.html" look-ups.
        {"/about", about_html, html_headers("text/html")},
        {"/docs", docs_html, html_headers("text/html")},
        {"/docs/", docs_html, html_headers("text/html")},
        // No ending: the leading bytes decide, and the bytes go out untouched.
        {"/picture", picture, plain_headers("image/png")},
    };
    for (const auto& c : cases) {
        const auto r = serve(t.view(), c.request, configured);
        EXPECT_EQ(r.status, 200) << c.request;
        EXPECT_EQ(r.body, c.body) << c.request;
        EXPECT_EQ(r.headers, c.headers) << c.request;
    }
}

TEST(Serve, TakesThePathOnlyFromAddressesUnderTheOrigin) {
    const auto t = offline_like();
    EXPECT_EQ(serve_uri(t.view(), "kelmora://localhost/offline.js", configured).body, offline_js);
    EXPECT_EQ(serve_uri(t.view(), "kelmora://localhost", configured).body, index_html);
    // The host differs, so the address is outside the origin and the root is served.
    EXPECT_EQ(serve_uri(t.view(), "kelmora://elsewhere/offline.js", configured).body, index_html);

    // With another origin passed in, the path is taken relative to it and the same origin is
    // echoed in the first header.
    const auto r = serve_uri(t.view(), "kelmora://app.test:8080/logo.svg", configured, "kelmora://app.test:8080");
    EXPECT_EQ(r.body, logo_svg);
    EXPECT_EQ(r.headers.front(),
              (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "kelmora://app.test:8080"}));
}

TEST(Serve, TheServedPolicyHasTheConfiguredDirectivesAndAScriptSrc) {
    const auto t = offline_like();
    const auto r = serve(t.view(), "/", configured);
    // Index 2 is the policy header, by the header order serve_uri writes.
    const auto policy = parse_policy(r.headers.at(2).second);
    auto configured_directives = parse_policy(configured);
    // Five directives: the four configured ones plus the added script-src.
    ASSERT_EQ(policy.size(), 5u);
    EXPECT_TRUE(std::ranges::none_of(configured_directives, [](auto& d) { return d.name == "script-src"; }));
    for (const auto& d : configured_directives)
        EXPECT_NE(std::ranges::find(policy, d), policy.end()) << d.name;
    EXPECT_NE(std::ranges::find(policy, Directive{"script-src", {"'self'", script_hash}}), policy.end());
}

TEST(Serve, ReplacesInvalidUtf8InHtmlOnly) {
    const test::Table t({{"/index.html", "<p>caf\xE9</p>"}, {"/data.css", "a\xE9"}}, {});
    // The lone 0xE9 byte is not valid UTF-8 and is replaced in HTML, while the CSS body keeps it.
    EXPECT_EQ(serve(t.view(), "/", configured).body, "<p>caf\xEF\xBF\xBD</p>");
    EXPECT_EQ(serve(t.view(), "/data.css", configured).body, "a\xE9");
}

TEST(Serve, AStreamThatDoesNotDecompressFallsThroughToTheNextPath) {
    auto t = offline_like();
    // The damaged "/offline.js" makes get fail, so "/offline.js.html" and "/offline.js/index.html"
    // are tried and index.html is served, still typed text/javascript.
    t.store("/offline.js", {0x01, 0x02, 0x03});
    const auto r = serve(t.view(), "/offline.js", configured);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, index_html);
    EXPECT_EQ(r.headers, html_headers("text/javascript"));
}

TEST(Serve, WithoutAConfiguredPolicyHtmlCarriesNone) {
    const auto t = offline_like();
    EXPECT_EQ(serve(t.view(), "/", "").headers, plain_headers("text/html"));
}

TEST(Serve, AnswersFiveHundredWhenNotEvenTheIndexCanBeRead) {
    auto t = offline_like();
    // With the index emptied, a request that misses the table fails all four candidates, while
    // files still present keep answering 200.
    t.store("/index.html", {});
    const auto r = serve(t.view(), "/nothing-here", configured);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.headers, plain_headers("text/plain"));
    EXPECT_FALSE(r.body.empty());

    EXPECT_EQ(serve(t.view(), "/logo.svg", configured).status, 200);
}
