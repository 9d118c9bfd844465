/*
 * Names the running system and processor at compile time, and fails the build on any other. The
 * bundle type is always app. platform_keys puts the most specific key first, e.g. linux-x86_64-app
 * and then linux-x86_64.
 */
#include "platform/updater/target.hpp"

namespace platform::updater {

Target build_target() {
#if defined(__APPLE__)
    constexpr const char* os = "darwin";
#elif defined(__linux__)
    constexpr const char* os = "linux";
#else
#error "no update target for this system"
#endif
#if defined(__x86_64__)
    constexpr const char* arch = "x86_64";
#elif defined(__aarch64__)
    constexpr const char* arch = "aarch64";
#elif defined(__i386__)
    constexpr const char* arch = "i686";
#elif defined(__arm__)
    constexpr const char* arch = "armv7";
#else
#error "no update architecture for this processor"
#endif
    return {os, arch, "app"};
}

std::vector<std::string> platform_keys(const Target& t) {
    return {t.os + "-" + t.arch + "-" + t.bundle_type, t.os + "-" + t.arch};
}

} // namespace platform::updater
