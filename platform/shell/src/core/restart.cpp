/*
 * Turns the raw argument block of the running process and the reread bundle into the program and
 * argument vector a restart spawns. The executable name is accepted only as one path component, so
 * the target stays directly inside the bundle's Contents/MacOS.
 */
#include "core/restart.hpp"

namespace platform::shell::core {

// Example: "app", NUL, "-v", NUL gives ["app", "-v"], because the trailing NUL leaves an empty
// rest that ends the loop. Empty input gives an empty vector.
std::vector<std::string> split_cmdline(std::string_view raw) {
    std::vector<std::string> out;
    while (!raw.empty()) {
        const auto nul = raw.find('\0');
        out.emplace_back(raw.substr(0, nul));
        if (nul == std::string_view::npos) break;
        raw.remove_prefix(nul + 1);
    }
    return out;
}

std::optional<std::filesystem::path> restart_target(const std::optional<Bundle>& bundle) {
    if (bundle && !bundle->executable.empty() && bundle->executable.find('/') == std::string::npos &&
        bundle->executable != "." && bundle->executable != "..")
        return bundle->path / "Contents" / "MacOS" / bundle->executable;
    return std::nullopt;
}

std::vector<std::string> restart_argv(const std::filesystem::path& target, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{target.string()};
    if (arguments.size() > 1) argv.insert(argv.end(), arguments.begin() + 1, arguments.end());
    return argv;
}

} // namespace platform::shell::core
