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
    nlohmann::json raw;                      // the document, moved in, never copied
};

// Arrays and objects nested deeper than this make a manifest invalid. A real
// manifest needs three levels; the bound keeps the recursive parts of the JSON
// library (copies, comparisons, output) far from the end of any stack.
inline constexpr int max_manifest_depth = 128;

// A JSON text, and what makes it unusable as a manifest even though it is JSON.
struct Document {
    nlohmann::json value; // null when `too_deep`: the deep parts are never built
    bool duplicate_keys = false;
    bool too_deep = false; // nested deeper than max_manifest_depth
};

// Fails (Stage::manifest) only when `text` is not JSON.
UpdateResult<Document> parse_document(std::string_view text);

// Reads a JSON document as a manifest, taking its value over without copying
// it; fails (Stage::manifest) when it is not a valid one.
UpdateResult<Manifest> read_manifest(Document&& document);

// The entry for the first of `keys` the manifest answers for: by exact key
// in "platforms", else the top-level entry, which answers for every key.
std::optional<PlatformEntry> choose_entry(const Manifest& manifest, std::span<const std::string> keys);

} // namespace platform::updater
