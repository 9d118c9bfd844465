#pragma once
// What a check finds, and the request settings the updater's requests share.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/semver.hpp"
#include "platform/updater/http/client.hpp"
#include "platform/updater/target.hpp"

namespace platform::updater {

// The updater's product token, sent as User-Agent.
inline constexpr std::string_view user_agent = "kelmora-updater/1.0.0";

// Bounds for the manifest request: a manifest is small and quick.
http::Limits manifest_limits();
// Bounds for the package request.
http::Limits package_limits();

// What the updater adds to its requests. The program passes the defaults;
// tests name their certificate authority and shorter bounds.
struct Options {
    http::Headers headers;     // extra request headers; none in the program
    std::string extra_ca_file; // test builds only: trusted beside the system store
    http::Limits manifest = manifest_limits();
    http::Limits package = package_limits();
    Target target = build_target();
    // The proxy variables; the process's own when empty.
    std::optional<http::Environment> proxy_environment;
};

// A newer version and how to fetch it.
struct Update {
    Version version;          // the manifest's, written without a leading "v"
    Version current_version;  // the running program's
    std::string download_url; // as the URL Standard serialises it
    std::string signature;    // Base64 of the minisign signature text
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    nlohmann::json manifest;           // as read, nested at most max_manifest_depth deep
    std::filesystem::path bundle_path; // what an install replaces
    Options request;
    // Whether the package may come over plain http, as the endpoints may:
    // only when the settings allow insecure transport.
    bool plain_http_allowed = false;
};

} // namespace platform::updater
