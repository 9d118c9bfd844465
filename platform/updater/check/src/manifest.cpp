#include "platform/updater/manifest.hpp"

#include <set>
#include <vector>

#include "platform/json_bound.hpp"
#include "platform/updater/date_time.hpp"
#include "platform/url.hpp"

namespace platform::updater {
namespace {

using nlohmann::json;

std::unexpected<UpdateError> invalid(std::string why) {
    return fail(Stage::manifest, "invalid manifest: " + why);
}

UpdateResult<Version> read_version(const json& value) {
    if (!value.is_string()) return invalid("\"version\" is not a string");
    std::string_view text = value.get_ref<const std::string&>();
    while (text.starts_with('v'))
        text.remove_prefix(1);
    auto version = Version::parse(text);
    if (!version) return invalid("\"" + value.get<std::string>() + "\" is not a semantic version");
    return *version;
}

// A string or null member; none when absent or null.
UpdateResult<std::optional<std::string>> optional_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return invalid(std::string("\"") + key + "\" is not a string");
    return std::optional<std::string>(it->get<std::string>());
}

UpdateResult<PlatformEntry> read_entry(const json& object, const std::string& where) {
    if (!object.is_object()) return invalid(where + " is not an object");
    auto url = object.find("url");
    auto signature = object.find("signature");
    if (url == object.end() || !url->is_string()) return invalid(where + " has no \"url\" string");
    if (signature == object.end() || !signature->is_string()) return invalid(where + " has no \"signature\" string");
    // Read as a browser would, so a blank in a published URL is encoded rather
    // than fatal; whether the URL can be fetched is the download's concern.
    auto parsed = platform::url::Url::parse(url->get_ref<const std::string&>());
    if (!parsed) return invalid(where + "'s \"url\" is not an absolute URL: " + parsed.error().message);
    return PlatformEntry{parsed->href(), signature->get<std::string>()};
}

// Sees the parser's events: notes a key given twice in one object, and drops
// every array or object nested deeper than the bound before it is built. The
// parser still reads the dropped parts to their end, without recursing, so a
// text that is not JSON is still told apart from one that is too deep.
class DocumentWatch {
  public:
    explicit DocumentWatch(Document& document) : document_(&document) {}

    bool operator()(int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            if (opens_too_deep(depth, event, max_manifest_depth)) {
                document_->too_deep = true;
                return false;
            }
            if (event == json::parse_event_t::object_start) open_.emplace_back();
            return true;
        case json::parse_event_t::object_end:
            open_.pop_back(); // never called for a dropped object
            return true;
        case json::parse_event_t::key:
            // The keys of a dropped object still come, one level below the bound.
            if (depth <= max_manifest_depth && !open_.back().insert(parsed.get<std::string>()).second)
                document_->duplicate_keys = true;
            return true;
        default:
            return true;
        }
    }

  private:
    std::vector<std::set<std::string>> open_; // the keys of each object being read
    Document* document_;
};

} // namespace

UpdateResult<Document> parse_document(std::string_view text) {
    Document doc;
    try {
        doc.value = json::parse(text.begin(), text.end(), DocumentWatch(doc));
    } catch (const json::exception& e) {
        return fail(Stage::manifest, std::string("the answer is not JSON: ") + e.what());
    } catch (const std::exception& e) {
        return fail(Stage::manifest, std::string("the answer cannot be read: ") + e.what());
    }
    if (doc.too_deep) doc.value = nullptr; // what was built around the dropped parts is of no use
    return doc;
}

UpdateResult<Manifest> read_manifest(Document&& doc) {
    if (doc.too_deep)
        return invalid("arrays or objects nested deeper than " + std::to_string(max_manifest_depth) + " levels");
    const json& m = doc.value;
    if (!m.is_object()) return invalid("not a JSON object");
    // A key given twice could be read either way; refuse the ambiguity.
    if (doc.duplicate_keys) return invalid("a key appears twice");

    Manifest out;
    const bool has_version = m.contains("version"), has_name = m.contains("name");
    if (has_version && has_name) return invalid("both \"version\" and \"name\"");
    if (!has_version && !has_name) return invalid("no \"version\"");
    auto version = read_version(m.at(has_version ? "version" : "name"));
    if (!version) return std::unexpected(version.error());
    out.version = std::move(*version);

    auto notes = optional_text(m, "notes");
    if (!notes) return std::unexpected(notes.error());
    out.notes = std::move(*notes);

    auto pub_date = optional_text(m, "pub_date");
    if (!pub_date) return std::unexpected(pub_date.error());
    if (*pub_date && !is_rfc3339_date_time(**pub_date)) return invalid("\"pub_date\" is not an RFC 3339 date-time");
    out.pub_date = std::move(*pub_date);

    auto platforms = m.find("platforms");
    if (platforms != m.end() && !platforms->is_null()) {
        if (!platforms->is_object()) return invalid("\"platforms\" is not an object");
        std::map<std::string, PlatformEntry> entries;
        for (const auto& [key, value] : platforms->items()) {
            auto entry = read_entry(value, "platform \"" + key + "\"");
            if (!entry) return std::unexpected(entry.error());
            entries.emplace(key, std::move(*entry));
        }
        out.platforms = std::move(entries);
    } else {
        auto entry = read_entry(m, "the manifest");
        if (!entry) return std::unexpected(entry.error());
        out.everywhere = std::move(*entry);
    }
    // Taken over, not copied: a copy recurses once per level of nesting.
    out.raw = std::move(doc.value);
    return out;
}

std::optional<PlatformEntry> choose_entry(const Manifest& manifest, std::span<const std::string> keys) {
    for (const auto& key : keys) {
        if (manifest.platforms) {
            if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
        } else if (manifest.everywhere) {
            return manifest.everywhere;
        }
    }
    return std::nullopt;
}

} // namespace platform::updater
