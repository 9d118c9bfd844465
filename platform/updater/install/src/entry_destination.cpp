/*
 * Maps an archive entry's path to the components it names below the bundle folder. A leading root
 * or "." is stripped, otherwise the first name is dropped as the archive's top folder, and any
 * ".." is refused.
 */
#include "platform/updater/unpack.hpp"

namespace platform::updater {

Result<std::vector<std::string>> entry_destination(std::string_view path) {
    if (path.empty()) return platform::fail("an entry has no path");
    // The first component: the root, a leading ".", or the first name.
    if (path.starts_with('/')) {
        path.remove_prefix(1);
    } else if (path == "." || path.starts_with("./")) {
        path.remove_prefix(1);
    } else {
        const auto first = path.substr(0, path.find('/'));
        // Dropped anyway, but no honest package climbs upwards.
        if (first == "..") return platform::fail("an entry climbs out of the bundle folder");
        path.remove_prefix(first.size());
    }
    std::vector<std::string> out;
    // Empty parts from doubled slashes and "." parts are skipped. E.g. "App/Contents//./MacOS"
    // gives {"Contents","MacOS"}, and "App" alone gives an empty list, meaning the bundle folder
    // itself.
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") return platform::fail("an entry climbs out of the bundle folder");
        out.emplace_back(part);
    }
    return out;
}

} // namespace platform::updater
