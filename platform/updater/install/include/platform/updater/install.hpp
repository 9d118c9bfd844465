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
    // Where the temporary folders go when it is on the bundle's volume, and
    // where the package is handed to the administrator's helper; empty means
    // the system's temporary folder.
    std::filesystem::path temp_dir = {};
    // Second place for the previous-version copy; empty means $HOME.
    std::filesystem::path home_dir = {};
    // The program's own data folder: the last place for the previous-version
    // copy, which must not live only in a temporary folder; empty means none.
    std::filesystem::path data_dir = {};
    SystemCalls* calls = nullptr; // null means the real system calls
};

// What the administrator's helper checks the package against itself, when
// the bundle may be replaced only by the administrator.
struct Provenance {
    std::string signature; // Base64 of the minisign signature text
    std::string version;   // the version the package must be signed for
};

// Checks, unpacks and exchanges the package with the bundle at `bundle`.
// The new bundle is on the disk before it takes the bundle's place, and the
// swap before the old bundle is removed. On success the bundle path holds
// the new bundle (mode 0755, fresh modification time) and the temporary
// folders are gone. On failure the old bundle is in place, or, when it could
// not be put back, kept under its previous-version name, which the error
// then names. When only the administrator may replace the bundle, this user
// unpacks nothing: the bundle's own helper, through pkexec, copies the
// package, checks it against `provenance` and installs it as administrator.
// Every installed file and folder is closed to writes by group and others.
UpdateResult<void> install(std::span<const std::uint8_t> package, const std::filesystem::path& bundle,
                           const PackageCheck& check, const InstallOptions& options = {},
                           const Provenance& provenance = {});

// Removes this user's work folders that earlier installs of the bundle left
// behind (killed, or cut off by a power loss), from every place an install
// may make them. Folders of a running install, other users' folders and
// symbolic links are left alone, and so is a backup folder that still holds
// an old bundle. Errors are ignored.
void remove_leftover_work_folders(const std::filesystem::path& bundle, const InstallOptions& options = {});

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
