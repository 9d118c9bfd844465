#pragma once
// The platform an update is chosen for. Pure functions; any thread.

#include <string>
#include <vector>

namespace platform::updater {

struct Target {
    std::string os;          // "darwin", "linux"
    std::string arch;        // "x86_64", "aarch64"
    std::string bundle_type; // "app": both builds install the same bundle layout

    friend bool operator==(const Target&, const Target&) = default;
};

// The system and architecture this program is built for.
Target build_target();

// The manifest's platform keys to look for, best first:
// "<os>-<arch>-<bundle type>", then "<os>-<arch>".
std::vector<std::string> platform_keys(const Target& target);

} // namespace platform::updater
