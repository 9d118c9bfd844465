// The Url API beyond the conformance data: parts and host kinds, origins and
// their equality, same-origin checks, errors, and a round-trip property over
// generated input.

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/url.hpp"

using platform::url::HostKind;
using platform::url::Origin;
using platform::url::Url;

namespace {

Url parse(std::string_view text, const Url* base = nullptr) {
    auto parsed = Url::parse(text, base);
    EXPECT_TRUE(parsed) << text << ": " << parsed.error().message;
    return parsed ? std::move(*parsed) : *Url::parse("about:invalid");
}

TEST(Url, PartsAndHostKinds) {
    struct Case {
        const char* input;
        const char* scheme;
        HostKind kind;
        const char* host;
        std::optional<std::uint16_t> port;
        const char* path;
        bool opaque;
        std::optional<std::string_view> query, fragment;
    };
    const Case cases[] = {
        {"https://App.Example:443/a/./b/../c?q=1#f",
         "https",
         HostKind::domain,
         "app.example",
         {},
         "/a/c",
         false,
         "q=1",
         "f"},
        {"HTTP://192.168.0.1:8080", "http", HostKind::ipv4, "192.168.0.1", 8080, "/", false, {}, {}},
        {"http://[2001:DB8::0:1]/", "http", HostKind::ipv6, "[2001:db8::1]", {}, "/", false, {}, {}},
        {"file:///etc/hosts", "file", HostKind::empty, "", {}, "/etc/hosts", false, {}, {}},
        {"file://localhost/C|/x", "file", HostKind::empty, "", {}, "/C:/x", false, {}, {}},
        {"kelmora://localhost/index.html", "kelmora", HostKind::opaque, "localhost", {}, "/index.html", false, {}, {}},
        {"foo:///x", "foo", HostKind::empty, "", {}, "/x", false, {}, {}},
        {"about:blank", "about", HostKind::none, "", {}, "blank", true, {}, {}},
        {"mailto:Someone@Example.com?subject=Hi",
         "mailto",
         HostKind::none,
         "",
         {},
         "Someone@Example.com",
         true,
         "subject=Hi",
         {}},
        {"data:text/plain,a b#", "data", HostKind::none, "", {}, "text/plain,a b", true, {}, ""},
        {"javascript:alert(1)", "javascript", HostKind::none, "", {}, "alert(1)", true, {}, {}},
        {"https://x/?", "https", HostKind::domain, "x", {}, "/", false, "", {}},
    };
    for (const auto& c : cases) {
        const auto url = parse(c.input);
        EXPECT_EQ(url.scheme(), c.scheme) << c.input;
        EXPECT_EQ(url.host_kind(), c.kind) << c.input;
        EXPECT_EQ(url.host(), c.host) << c.input;
        EXPECT_EQ(url.port(), c.port) << c.input;
        EXPECT_EQ(url.path(), c.path) << c.input;
        EXPECT_EQ(url.has_opaque_path(), c.opaque) << c.input;
        EXPECT_EQ(url.query(), c.query) << c.input;
        EXPECT_EQ(url.fragment(), c.fragment) << c.input;
    }
}

TEST(Url, ResolvesAgainstABase) {
    const auto base = parse("https://app.example/orders/open?x=1#top");
    const std::pair<const char*, const char*> cases[] = {
        {"closed", "https://app.example/orders/closed"},
        {"../settings", "https://app.example/settings"},
        {"?y=2", "https://app.example/orders/open?y=2"},
        {"#row", "https://app.example/orders/open?x=1#row"},
        {"//cdn.example/a.js", "https://cdn.example/a.js"},
        {"", "https://app.example/orders/open?x=1"},
        {"http:other", "http://other/"}, // another scheme: "other" is a host
        {"wss://app.example/live", "wss://app.example/live"},
    };
    for (const auto& [input, href] : cases)
        EXPECT_EQ(parse(input, &base).href(), href) << input;
}

// Written for this program, apart from the conformance data.
TEST(Url, OriginSerialisation) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://app.kelmora.trade:443/x", "https://app.kelmora.trade"},
        {"http://example.com:80/", "http://example.com"},
        {"http://example.com:8080/", "http://example.com:8080"},
        {"ws://example.com/", "ws://example.com"},
        {"wss://example.com:443/", "wss://example.com"},
        {"wss://example.com:80/", "wss://example.com:80"},
        {"ftp://example.com:21/", "ftp://example.com"},
        {"http://[0:0::1]:8080/", "http://[::1]:8080"},
        {"http://0x7F.1/", "http://127.0.0.1"},
        {"http://EXAMPLE.com./", "http://example.com."},
        {"https://b\xC3\xBC"
         "cher.example/",
         "https://xn--bcher-kva.example"},
        {"https://user:pw@example.com/", "https://example.com"},
        {"blob:https://example.com:8443/uuid", "https://example.com:8443"},
        {"blob:ws://example.com/", "null"},
        {"blob:file:///x", "null"},
        {"file:///etc/hosts", "null"},
        {"about:blank", "null"},
        {"data:,x", "null"},
        {"mailto:a@example.com", "null"},
        {"tel:+15550100", "null"},
        {"kelmora://localhost/index.html", "null"},
    };
    for (const auto& [input, origin] : cases)
        EXPECT_EQ(parse(input).origin().serialize(), origin) << input;
}

TEST(Url, OriginEquality) {
    const auto a = parse("https://example.com/a").origin();
    EXPECT_EQ(a, parse("https://EXAMPLE.com:443/b?c").origin());
    EXPECT_NE(a, parse("https://example.com:444/").origin());
    EXPECT_NE(a, parse("http://example.com/").origin());
    EXPECT_EQ(a.scheme(), "https");
    EXPECT_EQ(a.host(), "example.com");
    EXPECT_EQ(a.port(), 443);

    // Opaque origins equal nothing, themselves included.
    const auto opaque = parse("about:blank").origin();
    EXPECT_TRUE(opaque.is_opaque());
    EXPECT_FALSE(opaque == opaque);
    EXPECT_NE(opaque, Origin::opaque());
    EXPECT_NE(opaque, a);
    EXPECT_NE(a, opaque);
    EXPECT_EQ(opaque.serialize(), "null");
}

TEST(Url, SameOriginLooksThroughBlobOnEitherSide) {
    const auto page = parse("https://app.example/");
    EXPECT_TRUE(same_origin(parse("blob:https://app.example/1"), page));
    EXPECT_TRUE(same_origin(page, parse("blob:https://app.example/1")));
    EXPECT_TRUE(same_origin(parse("blob:https://app.example/1"), parse("blob:https://app.example:443/2")));
    EXPECT_FALSE(same_origin(parse("blob:https://other.example/1"), page));
    const auto blank = parse("about:blank");
    EXPECT_FALSE(same_origin(blank, blank));
    EXPECT_FALSE(same_origin(parse("file:///x"), parse("file:///x")));
}

TEST(Url, FailuresSayWhatIsWrong) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "relative URL without a base"},
        {"/path", "relative URL without a base"},
        {"https://", "missing host"},
        {"https://user@/", "missing host"},
        {"https://example.com:65536/", "invalid port number"},
        {"https://example.com:8o/", "invalid port number"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[1::2::3]/", "invalid IPv6 address"},
        {"http://256.256.256.256/", "invalid IPv4 address"},
        {"http://exa mple.com/", "forbidden character in host"},
        {"http://exa%25mple.com/", "forbidden character in host"},
        {"foo://exa<mple/", "forbidden character in host"},
        {"https://xn--ab-.example/", "invalid domain name (bad Punycode)"},
    };
    for (const auto& [input, reason] : cases) {
        auto parsed = Url::parse(input);
        ASSERT_FALSE(parsed) << input;
        EXPECT_EQ(parsed.error().message, reason) << input;
    }
}

TEST(Url, OutsideInputIsCleanedNotTrusted) {
    // Ill-formed UTF-8 becomes U+FFFD, then is percent-encoded.
    EXPECT_EQ(parse("https://x/\xC3(").href(), "https://x/%EF%BF%BD(");
    EXPECT_EQ(parse(std::string_view("https://x/a\0b", 13)).href(), "https://x/a%00b");
    EXPECT_EQ(parse("  \t https://x/\n a\r\tb \x01").href(), "https://x/%20ab");
    // Long inputs parse in one pass; a long host of many labels too.
    std::string labels;
    for (int i = 0; i < 20000; ++i)
        labels += "a.";
    EXPECT_EQ(parse("https://" + labels + "example/").host().size(), labels.size() + 7);
    EXPECT_EQ(parse("https://x/" + std::string(100000, '/') + "?q").path().size(), 100001u);
    // Deep dot segments in a file URL, which keeps a drive letter at the root.
    std::string deep = "file:///";
    for (int i = 0; i < 100000; ++i)
        deep += "a/";
    for (int i = 0; i < 100000; ++i)
        deep += "../";
    EXPECT_EQ(parse(deep + "C:/x").href(), "file:///C:/x");
}

// Whatever the input, a URL that parses serialises to a text that parses
// back to itself: what the program logs, compares or hands on is stable.
TEST(Url, SerialisationRoundTripsOverGeneratedInput) {
    const std::string_view alphabet[] = {"a",
                                         "B",
                                         "0",
                                         "9",
                                         ".",
                                         "..",
                                         "/",
                                         "\\",
                                         ":",
                                         "@",
                                         "?",
                                         "#",
                                         "%",
                                         "%2e",
                                         "%41",
                                         "[",
                                         "]",
                                         "::",
                                         " ",
                                         "\t",
                                         "-",
                                         "+",
                                         "~",
                                         "xn--",
                                         "\xC3\xA9",
                                         "\xEF\xBD\x81",
                                         "\xE3\x80\x82",
                                         "0x",
                                         "|",
                                         "C:",
                                         "localhost",
                                         "'",
                                         "\"",
                                         "<",
                                         "\xC2\xAD",
                                         "ls8h",
                                         "bcher-kva"};
    const std::string_view starts[] = {"https://",      "http://", "file:", "file://", "foo:",    "foo://",
                                       "blob:https://", "ws:",     "",      "//",      "mailto:", "data:"};
    const auto base = parse("https://base.example/dir/page?q#f");
    std::mt19937 random(20240611);
    for (int i = 0; i < 20000; ++i) {
        std::string input(starts[random() % std::size(starts)]);
        for (auto n = random() % 12; n > 0; --n)
            input += alphabet[random() % std::size(alphabet)];
        auto first = Url::parse(input, &base);
        if (!first) continue;
        auto again = Url::parse(first->href());
        ASSERT_TRUE(again) << "input " << input << " href " << first->href() << ": " << again.error().message;
        EXPECT_EQ(again->href(), first->href()) << "input " << input;
    }
}

// A host label that mapping turns into "xn--…" is checked as an A-label;
// without that, a dropped soft hyphen (U+00AD) let an invalid one through and
// the href did not parse again.
TEST(Url, LabelsThatMappingTurnsIntoALabelsAreCheckedAsThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://xn--ls8h\xC2\xAD/", nullptr}, // U+1F4A9, refused by IDNA2008
        {"http://xn\xC2\xAD--ls8h/", nullptr},
        {"http://xn--abc-\xC2\xAD/", nullptr}, // decodes to ASCII only
        {"http://xn--bcher-kva\xC2\xAD.example/", "http://xn--bcher-kva.example/"},
        {"http://\xEF\xBD\x98n--bcher-kva.example/", "http://xn--bcher-kva.example/"}, // full-width x
        {"http://b\xC3\xBC\xC2\xAD"
         "cher.example/",
         "http://xn--bcher-kva.example/"}, // a soft hyphen inside
    };
    for (const auto& [input, href] : cases) {
        auto url = Url::parse(input);
        if (!href) {
            EXPECT_FALSE(url) << input << " parsed as " << url->href();
            continue;
        }
        ASSERT_TRUE(url) << input << ": " << url.error().message;
        EXPECT_EQ(url->href(), href) << input;
        auto again = Url::parse(url->href());
        ASSERT_TRUE(again) << url->href();
        EXPECT_EQ(again->href(), href);
    }
}

// With the hyphen rules off, hyphens count as mapping leaves them, and a
// right-to-left label still keeps the bidi rules a hyphen can break: it may
// not start or end with one.
TEST(Url, HyphensAfterMappingAndTheBidiRules) {
    struct Case {
        const char* input;
        const char* href; // none when it must not parse
    };
    const Case cases[] = {
        {"http://\uFF0Dt/", "http://-t/"},
        {"http://\uFE63t/", "http://-t/"},
        {"http://t\uFF0D/", "http://t-/"},
        {"http://ab\uFF0D\uFF0Dc/", "http://ab--c/"},
        {"http://\uFF0D\u00FC/", "http://xn----eha/"},
        {"https://\u05E1-/", nullptr},                               // R, then a hyphen at the end
        {"https://\u0687-./", nullptr},                              // AL, the same
        {"https://\u05E1\uFF0D/", nullptr},                          // the same, once mapped
        {"https://-\u05E1/", nullptr},                               // a hyphen first
        {"https://\u05E1-\u05B7/", nullptr},                         // the end before a trailing mark
        {"https://xn----yic/", nullptr},                             // the first as an A-label
        {"https://\u05D0\u05D1--\u05D2/", "https://xn-----uldeh/"},  // hyphens inside are fine
        {"https://\u0627\u0661--\u0661/", "https://xn-----btd6uc/"}, // with Arabic digits too
        {"https://\u05D0\u05D1--\u05D2q/", nullptr},                 // a left-to-right letter in it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = Url::parse(c.input);
        ASSERT_EQ(url.has_value(), c.href != nullptr) << (url ? url->href() : url.error().message);
        if (!url) continue;
        EXPECT_EQ(url->href(), c.href);
        auto again = Url::parse(url->href());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->href(), c.href);
    }
}

// Inputs a fuzzer found (tests/data/fuzz-findings, the "url-" ones): none may throw, and what
// parses must parse again to itself.
TEST(Url, FuzzFindingsParseAgainToThemselves) {
    const std::filesystem::path dir = std::filesystem::path(KELMORA_TESTDATA_DIR) / "fuzz-findings";
    std::size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.path().filename().string().starts_with("url-")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        ++seen;
        auto url = Url::parse(text.str());
        if (!url) continue;
        auto again = Url::parse(url->href());
        ASSERT_TRUE(again) << entry.path() << " href " << url->href() << ": " << again.error().message;
        EXPECT_EQ(again->href(), url->href()) << entry.path();
    }
    EXPECT_GE(seen, 1u);
}

// What some of those must give.
TEST(Url, FuzzFindingsOfIdna) {
    const std::filesystem::path dir = std::filesystem::path(KELMORA_TESTDATA_DIR) / "fuzz-findings";
    struct Case {
        const char* file;
        const char* href; // none when it must not parse
    };
    const Case cases[] = {
        {"url-bidi-rtl-label-ending-in-hyphen.txt", nullptr},
        {"url-bidi-arabic-label-ending-in-hyphen.txt", nullptr},
        {"url-fullwidth-hyphen-refused.txt", "http://-t/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::ifstream in(dir / c.file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        ASSERT_FALSE(text.str().empty());
        auto url = Url::parse(text.str());
        ASSERT_EQ(url.has_value(), c.href != nullptr) << (url ? url->href() : url.error().message);
        if (url) EXPECT_EQ(url->href(), c.href);
    }
}

} // namespace
