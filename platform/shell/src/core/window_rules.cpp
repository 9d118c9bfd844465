/*
 * Checks window labels, builds a window's first address from its WindowUrl, and maps request URIs
 * onto the paths the asset provider serves.
 */
#include "core/window_rules.hpp"

#include <algorithm>
#include <cctype>

#include "platform/shell/assets.hpp"

namespace platform::shell::core {

bool valid_label(std::string_view label) {
    return !label.empty() && std::ranges::all_of(label, [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

std::string first_address(const WindowUrl& url) {
    if (url.kind == WindowUrl::Kind::external) return url.value;
    std::string_view path = url.value;
    // Leading slashes go first, so "//index.html" also maps to the origin's root, and
    // "/docs/a.html" becomes the origin followed by "/docs/a.html".
    while (path.starts_with('/'))
        path.remove_prefix(1);
    if (path == "index.html") path = {};
    return std::string(asset_origin) + "/" + std::string(path);
}

std::string_view provider_path(std::string_view request_uri) {
    if (!request_uri.starts_with(asset_origin)) return {};
    const std::string_view rest = request_uri.substr(asset_origin.size());
    // "kelmora://localhostfoo/" is another host, not a path.
    if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#' && rest[0] != ':') return {};
    return rest;
}

} // namespace platform::shell::core
