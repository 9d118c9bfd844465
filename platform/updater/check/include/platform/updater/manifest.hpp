#pragma once
// The update manifest an endpoint answers with. Pure functions; any thread.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/semver.hpp"
#include "platform/updater/error.hpp"

namespace platform::updater {

// Where one platform's package is and the signature it carries.
struct PlatformEntry {
    std::string url; // an absolute URL, as the URL Standard serialises it
    std::string signature;

    friend bool operator==(const PlatformEntry&, const PlatformEntry&) = default;
};

struct Manifest {
    Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date; // RFC 3339, as written
    // Keyed by platform; when present the top-level "url" and "signature" are
    // not read, and `everywhere` stays empty.
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<PlatformEntry> everywhere; // the top-level "url" and "signature"
    nlohmann::json raw;
};

// A JSON text, and whether one of its objects holds a key twice.
struct Document {
    nlohmann::json value;
    bool duplicate_keys = false;
};

// Fails (Stage::manifest) only when `text` is not JSON.
UpdateResult<Document> parse_document(std::string_view text);

// Reads a JSON document as a manifest; fails (Stage::manifest) when it is not
// a valid one.
UpdateResult<Manifest> read_manifest(const Document& document);

// The entry for the first of `keys` the manifest answers for: by exact key
// in "platforms", else the top-level entry, which answers for every key.
std::optional<PlatformEntry> choose_entry(const Manifest& manifest, std::span<const std::string> keys);

} // namespace platform::updater
