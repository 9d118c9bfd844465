#pragma once
// The install as administrator: pkexec runs a fixed shell script, handing it
// the paths as positional arguments so no path ever becomes script text.
// The script tries the exchange, and when that fails, the move with its
// restore; it removes the old bundle once the new one is in place.
//
// run_privileged_install blocks the calling thread (the updater thread) until
// the polkit dialog and the script have ended. Any thread.

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/updater/system_calls.hpp"

namespace platform::updater {

// The script text; "$1" is the bundle path, "$2" the unpacked new bundle,
// "$3" the backup place. Exit status 0 only when the new bundle is in place.
std::string_view privileged_install_script();

// The command line: pkexec, the shell, the script, then the paths.
std::vector<std::string> privileged_install_command(const PrivilegedPaths& paths);

Status run_privileged_install(const PrivilegedPaths& paths);

} // namespace platform::updater
