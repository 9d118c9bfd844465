/*
 * Drives proxy_for() and bypasses_proxy() with table cases. They cover which variable supplies the
 * proxy for each scheme, the order of lower and upper case, and the no_proxy exemption. They also
 * cover how no_proxy entries match host names, IPv4 and IPv6 addresses, and prefixes.
 */
#include "platform/updater/http/proxy.hpp"

#include <gtest/gtest.h>

namespace platform::updater::http {
namespace {

// A target that does not parse is recorded as a failure, and a default Url is returned so the
// remaining cases still run.
Url url(std::string_view text) {
    auto parsed = parse_url(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Url{});
}

TEST(Proxy, ChosenFromTheVariablesForTheScheme) {
    struct Case {
        const char* name;
        std::string target;
        Environment env;
        std::string expected;
    };
    const Case cases[] = {
        {"none set", "https://u.example/", {}, ""},
        {"HTTPS_PROXY", "https://u.example/", {{"HTTPS_PROXY", "http://p:3128"}}, "http://p:3128"},
        {"https_proxy", "https://u.example/", {{"https_proxy", "http://p:3128"}}, "http://p:3128"},
        {"lower case wins",
         "https://u.example/",
         {{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:2"}},
         "http://low:1"},
        {"empty lower case falls back",
         "https://u.example/",
         {{"https_proxy", ""}, {"HTTPS_PROXY", "http://up:2"}},
         "http://up:2"},
        {"HTTP_PROXY for http", "http://u.example/", {{"HTTP_PROXY", "http://p:8080"}}, "http://p:8080"},
        {"http_proxy for http", "http://u.example/", {{"http_proxy", "http://p:8080"}}, "http://p:8080"},
        {"HTTP_PROXY not for https", "https://u.example/", {{"HTTP_PROXY", "http://p:8080"}}, ""},
        {"HTTPS_PROXY not for http", "http://u.example/", {{"HTTPS_PROXY", "http://p:8080"}}, ""},
        {"ALL_PROXY", "https://u.example/", {{"ALL_PROXY", "socks5://s:1080"}}, "socks5://s:1080"},
        {"all_proxy", "http://u.example/", {{"all_proxy", "http://a:1"}}, "http://a:1"},
        {"scheme's own wins over ALL_PROXY",
         "https://u.example/",
         {{"ALL_PROXY", "http://a:1"}, {"HTTPS_PROXY", "http://s:2"}},
         "http://s:2"},
        {"no scheme means http", "https://u.example/", {{"HTTPS_PROXY", "p.example:3128"}}, "http://p.example:3128"},
        {"NO_PROXY exempts", "https://u.example/", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "u.example"}}, ""},
        {"no_proxy exempts", "https://u.example/", {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "u.example"}}, ""},
        {"NO_PROXY elsewhere",
         "https://u.example/",
         {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "v.example"}},
         "http://p:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(proxy_for(url(c.target), c.env), c.expected);
    }
}

TEST(Proxy, NoProxyList) {
    struct Case {
        std::string host, list;
        bool exempt;
    };
    // Matching ignores case, and a suffix counts only at a dot boundary, so badexample.com and
    // example.com.evil stay unexempted. "*.example.com" matches nothing because only a bare "*" is
    // a wildcard. Addresses compare by value, so "0:0:0:0:0:0:0:1" and "[::1]" equal ::1. An IPv4
    // prefix never covers an IPv6 host, and a prefix longer than 32 bits matches nothing.
    const Case cases[] = {
        {"updates.example.com", "", false},
        {"updates.example.com", "*", true},
        {"updates.example.com", "example.com", true},
        {"updates.example.com", ".example.com", true},
        {"example.com", ".example.com", true},
        {"updates.example.com", "EXAMPLE.COM", true},
        {"badexample.com", "example.com", false},
        {"example.com.evil", "example.com", false},
        {"updates.example.com", "other.org, example.com", true},
        {"updates.example.com", "other.org,,  example.com ", true},
        {"updates.example.com", "other.org example.com", true},
        {"updates.example.com", "*.example.com", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.1", "127.0.0.0/8", true},
        {"10.1.2.3", "127.0.0.0/8", false},
        {"10.1.2.3", "10.0.0.0/8,192.168.0.0/16", true},
        {"::1", "::1", true},
        {"::1", "[::1]", true},
        {"::1", "0:0:0:0:0:0:0:1", true},
        {"fd00::5", "fd00::/8", true},
        {"::1", "127.0.0.0/8", false},
        {"127.0.0.1", "127.0.0.0/40", false},
        {"localhost", "localhost", true},
    };
    for (const auto& c : cases) {
        // The brackets mark the list's ends, so stray spaces show in a failing trace.
        SCOPED_TRACE(c.host + " in [" + c.list + "]");
        EXPECT_EQ(bypasses_proxy(c.host, c.list), c.exempt);
    }
}

} // namespace
} // namespace platform::updater::http
