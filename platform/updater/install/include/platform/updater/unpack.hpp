#pragma once
// Unpacks an update package (a gzip stream holding a tar archive of the new
// bundle) from memory into a folder, dropping each path's first component.
// Nothing is ever written outside that folder: an entry that would land
// outside it, or reach through a link, fails the unpack.
//
// Runs on the updater thread; no shared state.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/updater/error.hpp"
#include "platform/updater/system_calls.hpp"

namespace platform::updater {

// Where an entry path goes, as components below the unpack folder: the path's
// first component (a leading "/" or "./" counts as one) is dropped, empty and
// "." components are skipped. An empty result is the unpack folder itself.
// Fails on an empty path and on any ".." component.
Result<std::vector<std::string>> entry_destination(std::string_view entry_path);

// `into` is an existing, empty folder private to the caller. Folders, files,
// symbolic links and hard links are written; files and folders get the
// archive's permission bits without set-user-ID, set-group-ID and sticky,
// files their modification time. Errors are Stage::install; what was written
// so far is left for the caller to remove.
UpdateResult<void> unpack_package(std::span<const std::uint8_t> package, const std::filesystem::path& into,
                                  SystemCalls& calls = SystemCalls::real());

} // namespace platform::updater
