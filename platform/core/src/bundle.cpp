#include "platform/bundle.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {
namespace fs = std::filesystem;

Result<fs::path> current_executable() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("the executable's path cannot be read: " + ec.message());
    return path;
}

std::optional<fs::path> bundle_of(const fs::path& executable) {
    const fs::path macos = executable.parent_path();
    const fs::path contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
    const fs::path bundle = contents.parent_path();
    if (bundle.empty()) return std::nullopt;
    return bundle;
}

namespace {

std::string unescape_xml(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        static constexpr std::pair<std::string_view, char> entities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool matched = false;
        for (auto [entity, c] : entities)
            if (s.substr(i, entity.size()) == entity) {
                out += c;
                i += entity.size() - 1;
                matched = true;
                break;
            }
        if (!matched) out += '&';
    }
    return out;
}

constexpr auto npos = std::string_view::npos;

// Past white space and comments; npos at the end or in an unclosed comment.
std::size_t skip_blank(std::string_view text, std::size_t pos) {
    for (;;) {
        pos = text.find_first_not_of(" \t\r\n", pos);
        if (pos == npos || text.compare(pos, 4, "<!--") != 0) return pos;
        const auto end = text.find("-->", pos + 4);
        if (end == npos) return npos;
        pos = end + 3;
    }
}

// The text of the element <name>...</name> that starts at `pos`, which then
// moves past it; none when no such element starts there.
std::optional<std::string_view> leaf(std::string_view text, std::string_view name, std::size_t& pos) {
    const std::string open = "<" + std::string(name) + ">", close = "</" + std::string(name) + ">";
    if (text.compare(pos, open.size(), open) != 0) return std::nullopt;
    const auto start = pos + open.size();
    const auto end = text.find(close, start);
    // Markup inside a leaf's text is not XML; taking it as text would hide
    // where the element really ends.
    if (end == npos || text.substr(start, end - start).find('<') != npos) return std::nullopt;
    pos = end + close.size();
    return text.substr(start, end - start);
}

// Past the value element that starts at `pos`: a leaf with its text, an
// empty element, or a <dict> or <array> with all it holds, counted rather
// than recursed into; npos when it does not end.
std::size_t skip_value(std::string_view text, std::size_t pos) {
    // The containers still open, innermost last: each closing tag must end
    // the one it names, so a stray one cannot lift nested keys to the top.
    std::vector<std::string_view> open;
    do {
        pos = skip_blank(text, pos);
        if (pos == npos || text[pos] != '<') return npos;
        const auto close = text.find('>', pos);
        if (close == npos) return npos;
        const std::string_view tag = text.substr(pos + 1, close - pos - 1);
        if (tag.ends_with('/')) {
            pos = close + 1; // empty: <true/>, <dict/>
        } else if (tag.starts_with('/')) {
            if (open.empty() || tag.substr(1) != open.back()) return npos;
            open.pop_back();
            pos = close + 1;
        } else if (tag == "dict" || tag == "array") {
            open.push_back(tag);
            pos = close + 1;
        } else {
            const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n"));
            const auto end = text.find("</" + std::string(name) + ">", close + 1);
            if (end == npos || text.substr(close + 1, end - close - 1).find('<') != npos) return npos;
            pos = end + name.size() + 3;
        }
    } while (!open.empty());
    return pos;
}

} // namespace

Result<std::map<std::string, std::string>> parse_plist_strings(std::string_view text) {
    const auto dict = text.find("<dict>");
    if (dict == npos) return fail("no dictionary");
    std::map<std::string, std::string> out;
    // Keys and values in turn, of the top-level dictionary only: a nested
    // dictionary is stepped over whole, so its keys are never taken for the
    // top level's.
    for (std::size_t pos = dict + 6;;) {
        pos = skip_blank(text, pos);
        if (pos == npos) return fail("the dictionary does not end");
        if (text.compare(pos, 7, "</dict>") == 0) return out;
        const auto key = leaf(text, "key", pos);
        if (!key) return fail("a dictionary entry without its key");
        pos = skip_blank(text, pos);
        if (pos == npos) return fail("a key without its value");
        if (auto value = leaf(text, "string", pos)) {
            out.emplace(unescape_xml(*key), unescape_xml(*value));
            continue;
        }
        pos = skip_value(text, pos);
        if (pos == npos) return fail("a value that does not end");
    }
}

Result<std::map<std::string, std::string>> read_plist_strings(const fs::path& plist) {
    std::ifstream in(plist, std::ios::binary);
    if (!in) return fail("cannot open " + plist.string());
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto entries = parse_plist_strings(buffer.str());
    if (!entries) return fail(plist.string() + " cannot be read: " + entries.error().message);
    return entries;
}

std::optional<Bundle> read_bundle(const fs::path& path) {
    auto entries = read_plist_strings(path / "Contents" / "Info.plist");
    if (!entries) return std::nullopt;
    auto get = [&](const char* key) {
        auto it = entries->find(key);
        return it == entries->end() ? std::string() : it->second;
    };
    return Bundle{path, get("CFBundleIdentifier"), get("CFBundleExecutable"), get("CFBundleShortVersionString")};
}

const std::optional<Bundle>& main_bundle() {
    static const std::optional<Bundle> bundle = []() -> std::optional<Bundle> {
        auto exe = current_executable();
        if (!exe) return std::nullopt;
        auto path = bundle_of(*exe);
        if (!path) return std::nullopt;
        auto read = read_bundle(*path);
        if (!read || read->identifier.empty()) return std::nullopt;
        return read;
    }();
    return bundle;
}

std::optional<fs::path> app_data_dir(std::string_view identifier) {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg) / identifier;
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local/share" / identifier;
    return std::nullopt;
}

} // namespace platform
