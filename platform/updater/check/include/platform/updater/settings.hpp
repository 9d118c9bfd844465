#pragma once
// The updater's settings: the "updater" object of the configuration record's
// plugin settings. Pure function; any thread.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/updater/error.hpp"
#include "platform/updater/newer.hpp"

namespace platform::updater {

struct Settings {
    std::vector<std::string> endpoints;          // "endpoints", tried in order
    std::string pubkey;                          // "pubkey": Base64 of a minisign public-key file
    bool require_signed_version = true;          // "requireSignedVersion"
    Downgrades downgrades = Downgrades::refused; // "allowDowngrades"
    bool insecure_transport = false;             // "dangerousInsecureTransportProtocol": allows http endpoints

    // Fails (Stage::settings) on a member of the wrong type, an endpoint that
    // is not https (unless insecure transport is allowed), and on the members
    // that would turn off certificate or host-name checks.
    static UpdateResult<Settings> from_json(const nlohmann::json& updater);
};

} // namespace platform::updater
