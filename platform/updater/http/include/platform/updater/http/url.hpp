#pragma once
// Absolute URLs as the HTTP client reads them: with the program's one URL
// parser, as a browser would, for the first address and every redirect, so
// the host each check sees is the host curl connects to. Pure functions; any
// thread.

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::updater::http {

struct Url {
    std::string text;   // serialised (the URL Standard's href), as it goes to curl
    std::string scheme; // lower case
    std::string host;   // lower case; IPv6 literals without brackets
    std::string port;   // the scheme's default when none is written; empty when unknown
};

// Same scheme, host and port.
bool same_origin(const Url& a, const Url& b);

// Reads `text` as an absolute URL of any scheme; a relative reference, a
// host the URL Standard refuses, text with a NUL, or a URL without a host
// fails. Blanks in a path or query are percent-encoded, as a browser does.
platform::Result<Url> parse_url(std::string_view text);

// Resolves a redirect's Location against the URL that answered with it.
platform::Result<Url> resolve(const Url& base, std::string_view reference);

} // namespace platform::updater::http
