#pragma once
// What a restart starts: the bundle's executable (CFBundleExecutable in its
// Info.plist, read again after an update has put a new bundle in place), with
// the arguments the process was started with less the first. Never the
// running executable's own path: after an update that names the old
// executable, which is gone. Pure functions; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bundle.hpp"

namespace platform::shell::core {

// The NUL-separated argument list of /proc/self/cmdline.
std::vector<std::string> split_cmdline(std::string_view raw);

// None when the bundle cannot be read or names no executable of its own:
// then the restart fails.
std::optional<std::filesystem::path> restart_target(const std::optional<Bundle>& bundle);

// The argument vector for the new process: the target, then `arguments`
// without its first item.
std::vector<std::string> restart_argv(const std::filesystem::path& target, const std::vector<std::string>& arguments);

} // namespace platform::shell::core
