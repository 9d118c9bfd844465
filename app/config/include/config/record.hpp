#pragma once
// The configuration record, package info and default window icon, fixed at
// build time. Built once, on the context thread at start-up.

#include "config/build_constants.hpp"
#include "platform/context.hpp"
#include "platform/result.hpp"

namespace config {

// "default-src 'self'; img-src 'self'; style-src 'self'; connect-src 'self'
// ipc: http://ipc.localhost <live origin> http://localhost:*"
std::string content_security_policy();

platform::ConfigRecord record();

// Fails only if the compiled-in version is not a semantic version.
platform::Result<platform::PackageInfo> package_info();

// 32 x 32 RGBA from icons/32x32.png, made at build time.
platform::WindowIcon default_window_icon();

} // namespace config
