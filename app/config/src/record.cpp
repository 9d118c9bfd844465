#include "config/record.hpp"

#include "config/live_origin.hpp"

namespace config {

extern const std::uint32_t window_icon_width;
extern const std::uint32_t window_icon_height;
extern const std::uint8_t window_icon[32 * 32 * 4];

std::string content_security_policy(std::string_view live_origin) {
    std::string policy = "default-src 'self'; img-src 'self'; style-src 'self'; "
                         "connect-src 'self' ipc: http://ipc.localhost ";
    if (!live_origin.empty()) (policy += live_origin) += ' ';
    return policy + "http://localhost:*";
}

platform::ConfigRecord record() {
    platform::ConfigRecord r;
    r.product_name = std::string(product_name);
    r.version = std::string(version);
    r.identifier = std::string(identifier);
    // A live address without an origin stops start-up before a page is
    // served (the access list fails on it); the policy then names none.
    r.content_security_policy = content_security_policy(live_origin(live_address).value_or(""));
    r.frontend_dir = "../offline";
    r.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
    r.plugins["updater"] = nlohmann::json{
        {"endpoints", nlohmann::json::array({std::string(update_endpoint)})},
        {"pubkey", std::string(update_pubkey)},
        {"requireSignedVersion", true},
    };
    return r;
}

platform::Result<platform::PackageInfo> package_info() {
    auto parsed = platform::Version::parse(version);
    if (!parsed) return platform::fail("the package version is not a semantic version: " + parsed.error().message);
    return platform::PackageInfo{
        .name = std::string(product_name),
        .version = std::move(*parsed),
        .authors = "",
        .description = std::string(description),
        .package_name = std::string(package_name),
    };
}

platform::WindowIcon default_window_icon() {
    return {std::span<const std::uint8_t>(window_icon, sizeof window_icon), window_icon_width, window_icon_height};
}

} // namespace config
