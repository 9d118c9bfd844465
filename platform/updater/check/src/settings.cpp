/*
 * Reads the updater's JSON settings into a Settings value and refuses, with a settings-stage
 * error, the first field of the wrong type. The flag helper turns an absent or null key into its
 * default. scheme_of lowercases the text before the first colon so that each endpoint can be held
 * to https, or also to http when insecure transport is enabled. Settings that turn off certificate
 * or host-name checks are always refused.
 */
#include "platform/updater/settings.hpp"

namespace platform::updater {
namespace {

using nlohmann::json;

std::unexpected<UpdateError> refuse(std::string why) {
    return fail(Stage::settings, std::move(why));
}

// A missing key and a JSON null both give the fallback; a string such as "true" is refused.
UpdateResult<bool> flag(const json& object, const char* key, bool fallback) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    if (!it->is_boolean()) return refuse(std::string("\"") + key + "\" is not true or false");
    return it->get<bool>();
}

std::string scheme_of(const std::string& url) {
    auto colon = url.find(':');
    std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return scheme;
}

} // namespace

UpdateResult<Settings> Settings::from_json(const json& updater) {
    if (!updater.is_object()) return refuse("the updater settings are not an object");
    Settings s;

    if (auto it = updater.find("endpoints"); it != updater.end() && !it->is_null()) {
        if (!it->is_array()) return refuse("\"endpoints\" is not an array");
        for (const auto& endpoint : *it) {
            if (!endpoint.is_string()) return refuse("an endpoint is not a string");
            s.endpoints.push_back(endpoint.get<std::string>());
        }
    }
    auto pubkey = updater.find("pubkey");
    if (pubkey == updater.end() || !pubkey->is_string()) return refuse("\"pubkey\" is missing or not a string");
    s.pubkey = pubkey->get<std::string>();

    // All five flags are read before any is tested, so the error reported is the first failure in
    // the order of the list below, not in the order of keys in the JSON.
    auto require_signed = flag(updater, "requireSignedVersion", true);
    auto downgrades = flag(updater, "allowDowngrades", false);
    auto insecure = flag(updater, "dangerousInsecureTransportProtocol", false);
    auto any_cert = flag(updater, "dangerousAcceptInvalidCerts", false);
    auto any_host = flag(updater, "dangerousAcceptInvalidHostnames", false);
    for (const auto* f : {&require_signed, &downgrades, &insecure, &any_cert, &any_host})
        if (!*f) return std::unexpected(f->error());
    // Updates are code: the peer is always verified.
    if (*any_cert || *any_host) return refuse("certificate and host-name checks cannot be turned off");
    s.require_signed_version = *require_signed;
    s.downgrades = *downgrades ? Downgrades::allowed : Downgrades::refused;
    s.insecure_transport = *insecure;

    // This runs only after insecure_transport is set, because that flag is what lets plain http
    // endpoints through.
    for (const auto& endpoint : s.endpoints) {
        const std::string scheme = scheme_of(endpoint);
        if (scheme != "https" && !(s.insecure_transport && scheme == "http"))
            return refuse("the endpoint " + endpoint + " is not an https URL");
    }
    return s;
}

} // namespace platform::updater
