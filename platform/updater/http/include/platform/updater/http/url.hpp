#pragma once
// Absolute URLs as the HTTP client reads them. Pure functions; any thread.

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::updater::http {

struct Url {
    std::string text;   // normalised, as it goes on the wire
    std::string scheme; // lower case
    std::string host;   // lower case; IPv6 literals without brackets
    std::string port;   // the scheme's default when none is written; empty when unknown
};

// Same scheme, host and port.
bool same_origin(const Url& a, const Url& b);

// Reads `text` as an absolute URL of any scheme; a relative reference, text
// with blanks or control characters, or a URL without a host fails.
platform::Result<Url> parse_url(std::string_view text);

// Resolves a redirect's Location against the URL that answered with it.
platform::Result<Url> resolve(const Url& base, std::string_view reference);

} // namespace platform::updater::http
