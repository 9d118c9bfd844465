#pragma once
// Where a page's download is saved and under which name: never over a file
// that is there already, and under a temporary name until it is complete, so
// a cut-off download never looks finished.
//
// Threads: any. download_name and numbered_name are pure; the others touch
// the file system only.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::shell::core {

// The name a page suggests, made safe to save under: its last "/"-separated
// part without leading dots, cut to fit a file name; "download" when nothing
// is left.
std::string download_name(std::string_view suggested);

// The name a download takes when `name` is there already: "report (2).csv"
// for the second, the number before the extension.
std::string numbered_name(std::string_view name, unsigned number);

// Creates `folder` when missing and a new, empty, hidden file in it for the
// download to be written to; fails without leaving anything behind.
Result<std::filesystem::path> reserve_partial(const std::filesystem::path& folder);

// Moves the complete download at `partial` to `name` in its folder, or to the
// first numbered name that is free, replacing nothing; removes `partial` when
// no name can be had. The name it was saved under.
Result<std::filesystem::path> keep_download(const std::filesystem::path& partial, std::string_view name);

} // namespace platform::shell::core
