#pragma once
// Puts a downloaded update in place of the running application bundle.
//
// Runs on the updater thread and blocks it: for the unpack, and for as long
// as the administrator dialog stays open when the bundle's folder is not
// writable. No shared state.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "platform/updater/error.hpp"
#include "platform/updater/system_calls.hpp"

namespace platform::updater {

// Checks the package; the install runs it first and touches nothing on disk
// unless it succeeds.
using PackageCheck = std::function<UpdateResult<void>(std::span<const std::uint8_t> package)>;

struct InstallOptions {
    // Where the temporary folders go when it is on the bundle's volume;
    // empty means the system's temporary folder.
    std::filesystem::path temp_dir = {};
    // Second place for the previous-version copy; empty means $HOME.
    std::filesystem::path home_dir = {};
    SystemCalls* calls = nullptr; // null means the real system calls
};

// Checks, unpacks and exchanges the package with the bundle at `bundle`.
// On success the bundle path holds the new bundle (mode 0755, fresh
// modification time) and the temporary folders are gone. On failure the old
// bundle is in place, or, when it could not be put back, kept under its
// previous-version name, which the error then names.
UpdateResult<void> install(std::span<const std::uint8_t> package, const std::filesystem::path& bundle,
                           const PackageCheck& check, const InstallOptions& options = {});

// The bundle that holds `executable` (the folder above "Contents/MacOS").
// An executable outside a bundle gives an error: its own folder is not
// something to replace.
UpdateResult<std::filesystem::path> bundle_path_for(const std::filesystem::path& executable);

// bundle_path_for() of the running executable's path as first read in this
// process, so a bundle moved aside by a failed install is not mistaken for
// the installed one later. Call it once early. Any thread.
UpdateResult<std::filesystem::path> running_bundle_path();

// "Name (previous version).ext" for a bundle named "Name.ext"; without an
// extension just "Name (previous version)".
std::string previous_version_name(const std::filesystem::path& bundle_name);

} // namespace platform::updater
