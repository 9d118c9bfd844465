#pragma once
// The access list the build grants: only pages of the live address in the
// main window may call the three notification commands. Built once, on the
// context thread at start-up.

#include <string>
#include <string_view>

#include "platform/acl/access_list.hpp"

namespace config {

// "__app-acl__" with an allow and a deny permission for each command.
platform::acl::Manifest app_manifest();

// `live_origin` (config::live_origin's) followed by "/*".
std::string live_address_pattern(std::string_view live_origin);

// Windows "main", remote pages of the live origin, the three allow permissions.
platform::acl::Capability dashboard_capability(std::string_view live_origin);

// Compiles remote-page patterns with the URL Pattern rules of the shell (search,
// hash and an empty path default to "*"); the matcher parses the page's URL.
platform::acl::UrlPatternCompiler url_patterns();

// For the compiled-in live address's origin. Fails when the live address has
// no origin or its pattern does not compile.
platform::Result<platform::acl::ResolvedAccessList> access_list(const platform::acl::UrlPatternCompiler& compile);

} // namespace config
