#pragma once
// The program's identity and settings as the shell sees them: made once at
// start-up on the context thread, then read-only from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/semver.hpp"

namespace platform {

struct ConfigRecord {
    std::optional<std::string> product_name;
    std::string version;
    std::string identifier;
    std::string content_security_policy;
    std::string frontend_dir;
    std::vector<std::string> icons;
    // Plugin settings by plugin name; only "updater" is set.
    std::map<std::string, nlohmann::json> plugins;
};

struct PackageInfo {
    std::string name;
    Version version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// 8-bit RGBA, rows from the top; refers to compiled-in bytes.
struct WindowIcon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

} // namespace platform
