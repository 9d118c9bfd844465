// The Info.plist reader, which tells the bundle's identifier, executable and
// version: only the top-level dictionary's string entries count.
//
// An input that starts with a NUL byte describes a property list that is
// written here from it, so the entries it must yield are known: the rest is
// read as records of a kind byte, a key and a value (each a length byte and
// its bytes) and becomes top-level string entries, and nested dictionaries,
// arrays and other values whose keys may repeat the top-level ones. The
// reader must give exactly the top-level string entries.
//
// Any other input is the file's own text. Each entry the reader gives must
// then be written in it as a key at the top level of the first dictionary,
// with that string as its value; nesting is counted here by the container
// tags alone, so only texts whose elements nest properly, without comments,
// CDATA or empty containers, are checked.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/bundle.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using Entries = std::map<std::string, std::string>;

struct Folder {
    fs::path path;
    Folder() {
        std::string name = (fuzz::scratch_folder() / "kelmora-plist-fuzz-XXXXXX").string();
        fuzz::check(::mkdtemp(name.data()) != nullptr, "a private folder can be made");
        path = name;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& plist_file() {
    static const Folder folder;
    static const fs::path file = folder.path / "Info.plist";
    return file;
}

platform::Result<Entries> read(std::string_view text) {
    {
        std::ofstream out(plist_file(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    return platform::read_plist_strings(plist_file());
}

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return out;
}

std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        static constexpr std::pair<std::string_view, char> entities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool done = false;
        for (auto [entity, c] : entities)
            if (text.substr(at, entity.size()) == entity) {
                out += c;
                at += entity.size() - 1;
                done = true;
                break;
            }
        if (!done) out += text[at];
    }
    return out;
}

struct Reader {
    std::string_view rest;
    std::string_view take() {
        if (rest.empty()) return {};
        const std::size_t size = std::min<std::size_t>(static_cast<unsigned char>(rest[0]), rest.size() - 1);
        const auto out = rest.substr(1, size);
        rest.remove_prefix(1 + size);
        return out;
    }
};

// The property list the records describe, and its top-level string entries.
std::pair<std::string, Entries> generate(std::string_view records) {
    std::string body;
    Entries top;
    std::set<std::string> used{"Nested", "List", "Deep"};
    Reader in{records};
    while (!in.rest.empty()) {
        const auto kind = static_cast<unsigned char>(in.rest[0]) % 5;
        in.rest.remove_prefix(1);
        const std::string key(in.take()), value(in.take());
        const std::string pair = "<key>" + escaped(key) + "</key><string>" + escaped(value) + "</string>";
        switch (kind) {
        case 0: // a top-level string; a key already used at the top level is left out
            if (used.insert(key).second) {
                top.emplace(key, value);
                body += "\n\t" + pair;
            }
            break;
        case 1:
            body += "\n\t<key>Nested</key>\n\t<dict>" + pair + "</dict>";
            break;
        case 2:
            body +=
                "\n\t<key>List</key>\n\t<array><string>" + escaped(key) + "</string><dict>" + pair + "</dict></array>";
            break;
        case 3:
            if (used.insert(key).second)
                body += "\n\t<key>" + escaped(key) + "</key><integer>" + std::to_string(value.size()) + "</integer>";
            break;
        default:
            body += "\n\t<key>Deep</key><dict><key>In</key><dict>" + pair + "</dict>" + pair + "</dict>";
            break;
        }
    }
    return {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>" + body +
                "\n</dict>\n</plist>\n",
            top};
}

// Whether `key` is written at the top level of the first dictionary with the
// string `value` right after it. Container tags are counted from there.
bool at_top_level(std::string_view text, const std::string& key, const std::string& value) {
    std::size_t at = text.find("<dict>");
    int depth = 0;
    while (at < text.size()) {
        const auto tag = text.find('<', at);
        if (tag == std::string_view::npos) return false;
        at = tag + 1;
        const std::string_view from = text.substr(tag);
        if (from.starts_with("<dict>") || from.starts_with("<array>")) ++depth;
        if (from.starts_with("</dict>") || from.starts_with("</array>")) --depth;
        if (depth <= 0) return false;
        if (depth != 1 || !from.starts_with("<key>")) continue;
        const auto key_end = text.find("</key>", tag);
        if (key_end == std::string_view::npos) return false;
        if (unescaped(text.substr(tag + 5, key_end - tag - 5)) != key) continue;
        auto next = text.find_first_not_of(" \t\r\n", key_end + 6);
        if (next == std::string_view::npos || text.compare(next, 8, "<string>") != 0) continue;
        const auto value_end = text.find("</string>", next);
        if (value_end != std::string_view::npos && unescaped(text.substr(next + 8, value_end - next - 8)) == value)
            return true;
    }
    return false;
}

// Whether the text's elements nest properly, each closed by its own name,
// keys and strings holding text alone, with no comment, CDATA or empty
// container, and a dictionary before any array: only then is counting
// container tags a fair reading of it.
bool simple(std::string_view text) {
    for (std::string_view odd : {"<!--", "<![CDATA[", "<dict/>", "<array/>", "<dict ", "<array "})
        if (text.find(odd) != std::string_view::npos) return false;
    const auto dict = text.find("<dict>");
    if (dict == std::string_view::npos || dict > text.find("<array>")) return false;
    std::vector<std::string_view> open;
    for (auto at = text.find('<'); at != std::string_view::npos;) {
        const auto end = text.find('>', at);
        if (end == std::string_view::npos) return false;
        std::string_view tag = text.substr(at + 1, end - at - 1);
        if (tag.find('<') != std::string_view::npos) return false;
        at = text.find('<', end);
        if (tag.starts_with('?') || tag.starts_with('!') || tag.ends_with('/')) continue;
        if (tag.starts_with('/')) {
            if (open.empty() || open.back() != tag.substr(1)) return false;
            open.pop_back();
            continue;
        }
        const auto name = tag.substr(0, tag.find_first_of(" \t\r\n"));
        // Keys and strings hold text alone.
        if ((name == "key" || name == "string") &&
            (at == std::string_view::npos || text.compare(at, name.size() + 3, "</" + std::string(name) + ">") != 0))
            return false;
        open.push_back(name);
    }
    return open.empty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    if (input.starts_with('\0')) {
        const auto [text, top] = generate(input.substr(1));
        const auto entries = read(text);
        fuzz::check(entries.has_value(), "a property list with a dictionary is read");
        fuzz::check(*entries == top, "exactly the top-level string entries are read");
        return 0;
    }
    const auto entries = read(input);
    if (!entries || !simple(input)) return 0;
    for (const auto& [key, value] : *entries)
        fuzz::check(at_top_level(input, key, value), "an entry read is written at the top level");
    return 0;
}
