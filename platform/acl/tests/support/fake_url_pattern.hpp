#pragma once
// Stands in for the URL Pattern matcher in tests. It understands patterns of
// the form "<scheme>://<host>[:<port>]/*" and matches absolute URLs by
// scheme, host and port (a scheme's default port counts as none), with any
// user name, password, path, search and hash.

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/acl/access_list.hpp"

namespace test {

struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

inline std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return out;
}

// Origin of an absolute URL, and what follows it; false when it has none.
inline bool split_url(std::string_view url, Origin& origin, std::string_view& rest) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return false;
    origin.scheme = lower(url.substr(0, sep));
    auto authority = url.substr(sep + 3);
    const auto end = authority.find_first_of("/?#");
    rest = end == std::string_view::npos ? std::string_view{} : authority.substr(end);
    authority = authority.substr(0, end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    const auto colon = authority.rfind(':');
    origin.host = lower(authority.substr(0, colon));
    origin.port = colon == std::string_view::npos ? "" : std::string(authority.substr(colon + 1));
    if ((origin.scheme == "https" && origin.port == "443") || (origin.scheme == "http" && origin.port == "80"))
        origin.port.clear();
    return !origin.host.empty();
}

inline platform::acl::UrlPatternCompiler fake_url_patterns() {
    return [](std::string_view pattern) -> platform::Result<platform::acl::UrlMatcher> {
        Origin want;
        std::string_view rest;
        if (!split_url(pattern, want, rest) || rest != "/*") return platform::fail("not a pattern this fake knows");
        return [want](std::string_view url) {
            Origin got;
            std::string_view ignored;
            return split_url(url, got, ignored) && got == want;
        };
    };
}

} // namespace test
