#pragma once
// The install as administrator, from the helper's side: the bundle's own
// helper, started by pkexec with the ordinary user's arguments, installs
// only what the administrator alone could write. It reads the package once
// into its own memory, checks those bytes against the key and version rule
// compiled into it, unpacks the same bytes into a stage folder beside the
// bundle that only the administrator may write, gives every entry the
// bundle's owner and group, and swaps the stage with the bundle as the
// ordinary install does. Every folder is worked on through a descriptor
// held from the start, never looked up again by a name the user could move.
//
// Runs on the helper's one thread, as root.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/semver.hpp"
#include "platform/updater/error.hpp"
#include "platform/updater/newer.hpp"

namespace platform::updater {

// What the helper trusts: built into it, never taken from its caller.
struct Trust {
    std::string pubkey; // Base64 of the minisign public-key file
    Version running;    // the installed version
    bool require_signed_version = true;
    Downgrades downgrades = Downgrades::refused;
};

// The helper's arguments, as the ordinary user gave them.
struct AdministratorRequest {
    std::filesystem::path bundle;  // must be the bundle the helper lives in
    std::filesystem::path package; // the user's copy, read once
    std::string signature;
    std::string version;
};

// The fixed name of the stage folder beside the bundle; one left by a killed
// run is removed by the next (when it is the administrator's own folder).
inline constexpr std::string_view stage_folder_name = ".kelmora-update-stage";

// The largest package the helper reads.
inline constexpr std::uint64_t largest_package = std::uint64_t{256} << 20;

// Reads the request from the helper's arguments (after the program name):
// the bundle, the package, the signature, the version. Refuses any other
// count, relative or unclean paths, and a bundle other than the one that
// holds `helper` (the running helper's own path).
UpdateResult<AdministratorRequest> read_request(std::span<const char* const> arguments,
                                                const std::filesystem::path& helper);

// Installs as described above. Stage::signature when the package does not
// check out, Stage::install otherwise; the installed bundle is as it was
// unless this succeeds.
UpdateResult<void> install_as_administrator(const AdministratorRequest& request, const Trust& trust);

// The helper's whole run: 0 when installed, 2 for arguments it refuses, 1
// for any other failure, with the reason on standard error.
int administrator_main(int argc, const char* const* argv, const Trust& trust);

} // namespace platform::updater
