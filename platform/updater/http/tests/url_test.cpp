#include "platform/updater/http/url.hpp"

#include <gtest/gtest.h>

namespace platform::updater::http {
namespace {

TEST(Url, AbsoluteUrlsParseAndOthersDoNot) {
    struct Case {
        std::string text;
        bool parses;
        std::string scheme, host;
    };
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
        ASSERT_EQ(url.has_value(), c.parses) << (url ? url->text : url.error().message);
        if (!url) continue;
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
    }
}

TEST(Url, PercentEscapesStayAsTheyAre) {
    auto url = parse_url("https://example.com/latest.json?current=1.0.0%2Bbuild.5");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->text, "https://example.com/latest.json?current=1.0.0%2Bbuild.5");
}

TEST(Url, RedirectLocationsResolveAgainstTheAnsweringUrl) {
    auto base = parse_url("https://a.example/dir/latest.json?x=1");
    ASSERT_TRUE(base);
    struct Case {
        std::string location, expected;
    };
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

TEST(Url, Origins) {
    struct Case {
        std::string a, b;
        bool same;
    };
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
