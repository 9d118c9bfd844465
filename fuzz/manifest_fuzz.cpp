// The update manifest reader: any answer is read or refused with an error
// value, on the fuzzer's stack, however deep it nests; a manifest that is
// read names package URLs in their serialised form.
//
// Duplicate keys and nesting deeper than the bound make a manifest invalid.
// A small scanner of its own, here, measures the nesting and finds
// duplicate keys in any JSON text the reader takes for JSON; the reader's
// flags and verdict must agree with it.

#include <array>
#include <set>
#include <string>
#include <vector>

#include "platform/updater/manifest.hpp"
#include "platform/url.hpp"
#include "support.hpp"

namespace {

void check_entry(const platform::updater::PlatformEntry& entry) {
    auto url = platform::url::Url::parse(entry.url);
    fuzz::check(url.has_value() && url->href() == entry.url, "a package URL is kept as the URL Standard writes it");
}

void append_utf8(std::string& out, unsigned value) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

unsigned hex4(std::string_view text, std::size_t at) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4 && i < text.size(); ++i) {
        const char c = text[i];
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
}

// The JSON string starting at the quote at `at`, its escapes decoded; `at`
// ends past the closing quote. Only ever given text that is valid JSON.
std::string string_at(std::string_view text, std::size_t& at) {
    std::string out;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] != '\\') {
            out += text[at];
            continue;
        }
        const char e = text[++at];
        if (e == 'u') {
            unsigned value = hex4(text, at + 1);
            at += 4;
            if (value >= 0xD800 && value < 0xDC00 && at + 6 < text.size() && text[at + 1] == '\\') {
                value = 0x10000 + ((value - 0xD800) << 10) + (hex4(text, at + 3) - 0xDC00);
                at += 6;
            }
            append_utf8(out, value);
        } else {
            const std::string_view from = "bfnrt", to = "\b\f\n\r\t";
            const auto k = from.find(e);
            out += k == std::string_view::npos ? e : to[k];
        }
    }
    ++at;
    return out;
}

struct Shape {
    std::size_t depth = 0;
    bool duplicate_keys = false;
};

// Depth of arrays and objects, and whether any object names a key twice.
Shape scan(std::string_view text) {
    struct Open {
        bool object;
        bool expect_key;
        std::set<std::string> keys;
    };
    std::vector<Open> open;
    Shape shape;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '\0') break; // the JSON library ends the text at a NUL byte
        if (c == '"') {
            std::string value = string_at(text, at);
            if (!open.empty() && open.back().object && open.back().expect_key) {
                if (!open.back().keys.insert(std::move(value)).second) shape.duplicate_keys = true;
                open.back().expect_key = false;
            }
            continue;
        }
        if (c == '{' || c == '[') {
            open.push_back({c == '{', c == '{', {}});
            shape.depth = std::max(shape.depth, open.size());
        } else if (c == '}' || c == ']') {
            open.pop_back();
        } else if (c == ',' && open.back().object) {
            open.back().expect_key = true;
        }
        ++at;
    }
    return shape;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    auto document = platform::updater::parse_document(text);
    if (!document) return 0;

    const Shape shape = scan(text);
    const bool too_deep = shape.depth > static_cast<std::size_t>(platform::updater::max_manifest_depth);
    fuzz::check(document->too_deep == too_deep, "the nesting bound is told exactly");
    if (!too_deep)
        fuzz::check(document->duplicate_keys == shape.duplicate_keys, "duplicate keys are found wherever they are");

    auto manifest = platform::updater::read_manifest(std::move(*document));
    if (too_deep || shape.duplicate_keys)
        fuzz::check(!manifest.has_value(), "a manifest nested too deep or with a duplicate key is refused");
    if (!manifest) return 0;
    if (manifest->platforms)
        for (const auto& [key, entry] : *manifest->platforms)
            check_entry(entry);
    if (manifest->everywhere) check_entry(*manifest->everywhere);
    static const std::array<std::string, 2> keys{"linux-x86_64", "darwin-aarch64"};
    (void)platform::updater::choose_entry(*manifest, keys);
    return 0;
}
