/*
 * Checks what parse_url() and resolve() make of URL text: which inputs parse, and how scheme, host
 * and port come out in canonical form. It also checks how redirect locations resolve against the
 * answering URL and when two URLs share an origin. Hosts read from fuzzer findings go on to
 * bypasses_proxy() and proxy_for(), so the no-proxy checks see the same address as the request.
 */
#include "platform/updater/http/url.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/updater/http/proxy.hpp"

namespace platform::updater::http {
namespace {

TEST(Url, AbsoluteUrlsParseAndOthersDoNot) {
    struct Case {
        std::string text;
        bool parses;
        std::string scheme, host;
    };
    // Scheme and host come out lower case. Relative text, an empty host, a space in the host and
    // an embedded NUL all fail. The NUL case passes its length, 25, so the string keeps the NUL
    // and the text after it.
    const Case cases[] = {
        {"https://updates.example.com/latest.json", true, "https", "updates.example.com"},
        {"HTTPS://Updates.Example.COM/x", true, "https", "updates.example.com"},
        {"http://127.0.0.1:8080/pkg.tar.gz", true, "http", "127.0.0.1"},
        {"https://[::1]:443/a", true, "https", "::1"},
        {"ftp://files.example.com/pkg", true, "ftp", "files.example.com"},
        {"https://example.com/a?v=1.0.0%2Bbuild.5", true, "https", "example.com"},
        {"/latest.json", false, "", ""},
        {"latest.json", false, "", ""},
        {"", false, "", ""},
        {"not a url", false, "", ""},
        {"https://exa mple.com/", false, "", ""},
        {"https://", false, "", ""},
        {"https://:443/", false, "", ""},
        {std::string("https://example.com/\0evil", 25), false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = parse_url(c.text);
        // ASSERT stops the whole test at the first case whose outcome is the wrong way round.
        ASSERT_EQ(url.has_value(), c.parses) << (url ? url->text : url.error().message);
        if (!url) continue;
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
    }
}

TEST(Url, PercentEscapesStayAsTheyAre) {
    auto url = parse_url("https://example.com/latest.json?current=1.0.0%2Bbuild.5");
    ASSERT_TRUE(url);
    // %2B is kept as written, not decoded to "+".
    EXPECT_EQ(url->text, "https://example.com/latest.json?current=1.0.0%2Bbuild.5");
}

TEST(Url, RedirectLocationsResolveAgainstTheAnsweringUrl) {
    auto base = parse_url("https://a.example/dir/latest.json?x=1");
    ASSERT_TRUE(base);
    struct Case {
        std::string location, expected;
    };
    // A path-relative location replaces the last segment, and ".." climbs one folder. "//host"
    // keeps the base's https scheme, and the base's query is dropped each time.
    const Case cases[] = {
        {"/other.json", "https://a.example/other.json"}, {"next.json", "https://a.example/dir/next.json"},
        {"../up.json", "https://a.example/up.json"},     {"https://b.example/z", "https://b.example/z"},
        {"//c.example/p", "https://c.example/p"},        {"http://d.example/plain", "http://d.example/plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        auto next = resolve(*base, c.location);
        ASSERT_TRUE(next) << next.error().message;
        EXPECT_EQ(next->text, c.expected);
    }
}

// The host every check sees is the one curl is given: decoded, mapped and
// written in its canonical form first.
TEST(Url, HostsAreReadAsTheUrlStandardReadsThem) {
    auto base = parse_url("https://a.example/latest.json");
    ASSERT_TRUE(base);
    struct Case {
        std::string location;
        const char* text; // none when it must not parse
        const char* host;
        const char* port;
    };
    // Numeric and percent-encoded hosts become dotted decimal, non-ASCII names take their xn--
    // form, and IPv6 takes its shortest form. The port is filled from the scheme's default when
    // none is written. Hosts with an encoded NUL, an encoded percent or a space are refused, and
    // so is a file URL, which has no host.
    const Case cases[] = {
        {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", "80"},
        {"http://%31%32%37%2e%30%2e%30%2e%31:8080/", "http://127.0.0.1:8080/", "127.0.0.1", "8080"},
        {"https://B%C3%BCcher.Example/p", "https://xn--bcher-kva.example/p", "xn--bcher-kva.example", "443"},
        {"https://[0:0::1]/", "https://[::1]/", "::1", "443"},
        {"https://a.example/with space?q=a b", "https://a.example/with%20space?q=a%20b", "a.example", "443"},
        {"http://ho%00st/", nullptr, "", ""},
        {"http://ho%25st/", nullptr, "", ""},
        {"http://ho st/", nullptr, "", ""},
        {"file:///etc/passwd", nullptr, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        auto next = resolve(*base, c.location);
        ASSERT_EQ(next.has_value(), c.text != nullptr) << (next ? next->text : next.error().message);
        if (!next) continue;
        EXPECT_EQ(next->text, c.text);
        EXPECT_EQ(next->host, c.host);
        EXPECT_EQ(next->port, c.port);
        // Read again, it stays as it is.
        auto again = parse_url(next->text);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->text, next->text);
    }
}

// Reads a finding byte for byte and drops trailing line ends. A file that cannot be opened gives
// an empty text, which the callers assert against.
std::string fuzz_finding(const char* name) {
    std::ifstream in(std::filesystem::path(KELMORA_TESTDATA_DIR) / "fuzz-findings" / name, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Inputs a fuzzer found (tests/data/fuzz-findings, the "redirect-" ones):
// curl's own parser decoded these hosts after its address checks, so the
// no-proxy list saw a name where curl connected to an address, and a raw DEL
// went into a host.
TEST(Url, FuzzFindingsInRedirectsAreReadAsCurlConnects) {
    auto base = parse_url("https://updates.example/latest.json");
    ASSERT_TRUE(base);

    const std::string encoded_ipv4 = fuzz_finding("redirect-encoded-ipv4-host.txt");
    ASSERT_FALSE(encoded_ipv4.empty());
    auto to_address = resolve(*base, encoded_ipv4);
    ASSERT_TRUE(to_address) << to_address.error().message;
    EXPECT_EQ(to_address->host, "192.168.0.1");
    EXPECT_EQ(to_address->text, "http://192.168.0.1/");
    // The resolved host is the address itself, so both a prefix entry and an exact no_proxy entry
    // exempt it, and proxy_for() gives no proxy even with http_proxy set.
    EXPECT_TRUE(bypasses_proxy(to_address->host, "192.168.0.0/16"));
    EXPECT_EQ(proxy_for(*to_address, {{"http_proxy", "http://proxy.test:3128"}, {"no_proxy", "192.168.0.1"}}), "");
    // Read directly rather than as a redirect, the finding gives the same text.
    EXPECT_EQ(parse_url(encoded_ipv4)->text, "http://192.168.0.1/");

    const std::string encoded_del = fuzz_finding("redirect-encoded-del-host.txt");
    ASSERT_FALSE(encoded_del.empty());
    // Refused both as a redirect and as a URL of its own.
    EXPECT_FALSE(resolve(*base, encoded_del));
    EXPECT_FALSE(parse_url(encoded_del));
}

TEST(Url, Origins) {
    struct Case {
        std::string a, b;
        bool same;
    };
    // The port holds the scheme's default when none is written, so ":443" and ":80" match an
    // absent port. Hosts compare after lower-casing.
    const Case cases[] = {
        {"https://a.example/x", "https://a.example:443/y?z", true},
        {"https://a.example/x", "http://a.example/x", false},
        {"https://a.example/x", "https://b.example/x", false},
        {"https://a.example/x", "https://a.example:8443/x", false},
        {"http://a.example/x", "http://A.EXAMPLE:80/", true},
    };
    for (const auto& c : cases) {
        auto a = parse_url(c.a), b = parse_url(c.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(same_origin(*a, *b), c.same) << c.a << " " << c.b;
    }
}

} // namespace
} // namespace platform::updater::http
