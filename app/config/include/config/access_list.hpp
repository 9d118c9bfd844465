#pragma once
// The access list the build grants: only pages of the live address in the
// main window may call the three notification commands. Built once, on the
// context thread at start-up.

#include <string>

#include "platform/acl/access_list.hpp"

namespace config {

// "__app-acl__" with an allow and a deny permission for each command.
platform::acl::Manifest app_manifest();

// The live origin followed by "/*".
std::string live_address_pattern();

// Windows "main", remote pages of the live address, the three allow permissions.
platform::acl::Capability dashboard_capability();

// Compiles remote-page patterns with the URL Pattern rules of the shell (search,
// hash and an empty path default to "*"); the matcher parses the page's URL.
platform::acl::UrlPatternCompiler url_patterns();

// Fails only if the live address pattern does not compile.
platform::Result<platform::acl::ResolvedAccessList> access_list(const platform::acl::UrlPatternCompiler& compile);

} // namespace config
