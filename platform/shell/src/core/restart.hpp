#pragma once
// What a restart starts: the bundle's executable (CFBundleExecutable in its
// Info.plist), else the running executable, with the arguments the process
// was started with less the first. Pure functions; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bundle.hpp"

namespace platform::shell::core {

// The NUL-separated argument list of /proc/self/cmdline.
std::vector<std::string> split_cmdline(std::string_view raw);

// None when neither the bundle names an executable nor the running
// executable's path is known: then nothing is started.
std::optional<std::filesystem::path> restart_target(const std::optional<Bundle>& bundle,
                                                    const std::optional<std::filesystem::path>& running);

// The argument vector for the new process: the target, then `arguments`
// without its first item.
std::vector<std::string> restart_argv(const std::filesystem::path& target, const std::vector<std::string>& arguments);

} // namespace platform::shell::core
