#pragma once
// The live origin as the policy and the access list name it: taken from the
// parsed live address, so that however the build-time text is written
// ("HTTPS://App.Example:443/") they name exactly what the live address owns.
// Pure; any thread.

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace config {

// Scheme, "://", host and a port only when it is not the scheme's default; no
// trailing "/". Fails when `address` does not parse or has no origin of its
// own (a scheme such as "file" or "data").
platform::Result<std::string> live_origin(std::string_view address);

} // namespace config
