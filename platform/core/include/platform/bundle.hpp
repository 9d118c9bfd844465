#pragma once
// The application bundle the program runs from, and the per-application data
// directory. The build assembles
//   <name>.app/Contents/{Info.plist, MacOS/<executable>, Resources/}
// and the identifier is read from that Info.plist, so a bare executable
// outside a bundle has none. Any thread.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// The running executable's path (/proc/self/exe).
Result<std::filesystem::path> current_executable();

// The bundle that holds `executable`: the folder above "Contents/MacOS", or
// none when the executable does not sit in such a folder.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

// The top-level string entries of an XML property list: the keys of its
// outermost dictionary whose values are strings; keys inside nested
// dictionaries and arrays are not read. Of a key given twice the first
// counts. Fails for text that is not such a dictionary.
Result<std::map<std::string, std::string>> parse_plist_strings(std::string_view text);
Result<std::map<std::string, std::string>> read_plist_strings(const std::filesystem::path& plist);

struct Bundle {
    std::filesystem::path path; // the .app folder
    std::string identifier;     // CFBundleIdentifier
    std::string executable;     // CFBundleExecutable
    std::string version;        // CFBundleShortVersionString
};

// The bundle at `path` as its Info.plist describes it now; none when the
// property list cannot be read.
std::optional<Bundle> read_bundle(const std::filesystem::path& path);

// The bundle of the running executable, when it has one with an identifier.
// Read once and remembered: after an update has swapped the bundle, its path
// still names the bundle's place, while read_bundle() of that path tells
// what the new version holds.
const std::optional<Bundle>& main_bundle();

// The user's data directory ($XDG_DATA_HOME, else ~/.local/share) joined with
// the identifier; none when neither can be resolved.
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier);

} // namespace platform
