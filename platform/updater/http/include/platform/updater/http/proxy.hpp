#pragma once
// Which proxy a request goes through, from the standard proxy variables.
// Pure functions of their inputs, except proxy_environment(); any thread.

#include <map>
#include <string>
#include <string_view>

#include "platform/updater/http/url.hpp"

namespace platform::updater::http {

// Variable name -> value, for ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and
// NO_PROXY in upper and lower case.
using Environment = std::map<std::string, std::string, std::less<>>;

// Those variables as the process has them now.
Environment proxy_environment();

// The proxy URL for a request to `url`, or empty for a direct connection.
// The lower-case name wins over the upper-case one; a scheme's own variable
// wins over ALL_PROXY; a proxy given without a scheme is an HTTP proxy.
std::string proxy_for(const Url& url, const Environment& env);

// Whether NO_PROXY's list exempts `host`: "*" exempts every host; a name
// exempts itself and its subdomains (a leading dot is optional); an address
// exempts itself, and a range in CIDR notation the addresses in it.
bool bypasses_proxy(std::string_view host, std::string_view no_proxy);

} // namespace platform::updater::http
