#pragma once
// Window labels and first addresses. Pure functions; any thread.

#include <string>
#include <string_view>

#include "platform/shell/window.hpp"

namespace platform::shell::core {

// Non-empty; letters, digits, "-", "/", ":" and "_".
bool valid_label(std::string_view label);

// An asset path under the asset origin ("index.html" is its root, "/");
// an outside URL as it is.
std::string first_address(const WindowUrl& url);

// What the asset provider is given for a request's address: what follows the
// asset origin, or "" for an address under another host.
std::string_view provider_path(std::string_view request_uri);

} // namespace platform::shell::core
