#include "platform/bundle.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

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

// The text between <tag> and </tag> starting the search at `pos`.
std::optional<std::string_view> element(std::string_view text, std::string_view tag, std::size_t& pos) {
    const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
    auto start = text.find(open, pos);
    if (start == std::string_view::npos) return std::nullopt;
    start += open.size();
    auto end = text.find(close, start);
    if (end == std::string_view::npos) return std::nullopt;
    pos = end + close.size();
    return text.substr(start, end - start);
}

} // namespace

Result<std::map<std::string, std::string>> read_plist_strings(const fs::path& plist) {
    std::ifstream in(plist, std::ios::binary);
    if (!in) return fail("cannot open " + plist.string());
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    auto dict = text.find("<dict>");
    if (dict == std::string::npos) return fail(plist.string() + " holds no dictionary");
    std::map<std::string, std::string> out;
    std::size_t pos = dict;
    // Top-level keys only: every <key> is followed by its value element; we
    // keep those whose value is a <string>.
    while (auto key = element(text, "key", pos)) {
        auto next = text.find_first_not_of(" \t\r\n", pos);
        if (next == std::string::npos) break;
        if (text.compare(next, 8, "<string>") == 0) {
            std::size_t vpos = next;
            if (auto value = element(text, "string", vpos)) {
                out.emplace(unescape_xml(*key), unescape_xml(*value));
                pos = vpos;
            }
        }
    }
    return out;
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
