#pragma once
// Host parsing and serialisation: domains (through IDNA), IPv4 in all its
// legacy forms, IPv6, and the opaque hosts of non-special URLs.

#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/url.hpp"

namespace platform::url::detail {

struct ParsedHost {
    HostKind kind = HostKind::empty;
    std::string text; // serialised
};

// `input` is the raw host text between the authority's delimiters.
Result<ParsedHost> parse_host(std::string_view input, bool special);

} // namespace platform::url::detail
