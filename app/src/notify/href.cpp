/*
 * Keeps a notification link only when it is a path on the site, rejecting empty, non-slash,
 * protocol-relative and control-bearing values in turn.
 */
#include "notify/href.hpp"

namespace notify {

std::optional<std::string> keep_href(const std::optional<std::string>& href) {
    if (!href || href->empty()) return std::nullopt;
    const std::string& path = *href;
    if (path.front() != '/' || path.starts_with("//")) return std::nullopt;
    if (path.find_first_of("\\\t\n\r") != std::string::npos) return std::nullopt;
    return href;
}

} // namespace notify
