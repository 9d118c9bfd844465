#pragma once
// The configuration record, package info and default window icon, fixed at
// build time. Built once, on the context thread at start-up.

#include <string>
#include <string_view>

#include "config/build_constants.hpp"
#include "platform/context.hpp"
#include "platform/result.hpp"

namespace config {

// "default-src 'self'; img-src 'self'; style-src 'self'; connect-src 'self'
// ipc: http://ipc.localhost <live origin> http://localhost:*", where the live
// origin is config::live_origin's (none when it is empty).
std::string content_security_policy(std::string_view live_origin);

// The policy here is built from the compiled-in live address's origin.
platform::ConfigRecord record();

// Fails only if the compiled-in version is not a semantic version.
platform::Result<platform::PackageInfo> package_info();

// 32 x 32 RGBA from icons/32x32.png, made at build time.
platform::WindowIcon default_window_icon();

} // namespace config
