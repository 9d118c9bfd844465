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

// How much an unpack may write, so a package that expands without end
// (signed or not) stops before its volume is full: the smaller of a fixed
// ceiling far above any real bundle and the volume's free space less a margin
// (a fiftieth of the volume, at most 256 MiB). Each entry counts at least one
// 4 KiB block, so a flood of empty entries is bounded too.
inline constexpr std::uint64_t unpack_ceiling = std::uint64_t{4} << 30;
inline constexpr std::uint64_t unpack_margin_cap = std::uint64_t{256} << 20;
inline constexpr std::uint64_t unpack_entry_cost = 4096;
struct VolumeSpace {
    std::uint64_t size = 0;      // bytes
    std::uint64_t available = 0; // bytes an ordinary user may still write
};
std::uint64_t unpack_bound(VolumeSpace space);

// `into` is an existing, empty folder private to the caller. Folders, files,
// symbolic links and hard links are written; files and folders get the
// archive's permission bits without set-user-ID, set-group-ID, sticky and
// the group's and others' write bits, files their modification time. The whole tree is on the disk (files,
// folders and their modes) before this returns, so it may take a bundle's
// place. Writing stops at unpack_bound() of `into`'s volume and, when given, of
// `also_room_on`'s (where the tree will be copied next). Errors are
// Stage::install; what was written so far is left for the caller to remove.
UpdateResult<void> unpack_package(std::span<const std::uint8_t> package, const std::filesystem::path& into,
                                  SystemCalls& calls = SystemCalls::real(),
                                  const std::filesystem::path& also_room_on = {});

// The same into the open folder `into`, which is never looked up by name: for
// the administrator's install, which works only through folders it holds.
UpdateResult<void> unpack_package_at(std::span<const std::uint8_t> package, int into,
                                     SystemCalls& calls = SystemCalls::real(),
                                     const std::filesystem::path& also_room_on = {});

} // namespace platform::updater
