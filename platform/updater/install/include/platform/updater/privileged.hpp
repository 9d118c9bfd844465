#pragma once
// The install as administrator, from the ordinary user's side: pkexec runs
// the helper that lives in the installed bundle (a folder only the
// administrator can write), handing it paths and texts as arguments, never
// as script text. The helper copies the package, checks it and installs it
// itself (administrator_install.hpp), so nothing the user can still write
// is installed.
//
// run_privileged_install blocks the calling thread (the updater thread) until
// the polkit dialog and the helper have ended. Any thread.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/updater/system_calls.hpp"

namespace platform::updater {

// The helper's file name, in the bundle's Contents/MacOS beside the program.
inline constexpr std::string_view administrator_helper_name = "kelmora-update-helper";
inline constexpr std::string_view pkexec_path = "/usr/bin/pkexec";

// The helper of the bundle at `bundle`.
std::filesystem::path administrator_helper(const std::filesystem::path& bundle);

// The command line: `launcher` (pkexec), the helper, the bundle path, the
// package path, the signature and the version.
std::vector<std::string> privileged_install_command(const PrivilegedInstall& request,
                                                    const std::filesystem::path& launcher = pkexec_path);

// Runs the command; the error carries the helper's last line of complaint.
Status run_privileged_install(const PrivilegedInstall& request, const std::filesystem::path& launcher = pkexec_path);

} // namespace platform::updater
