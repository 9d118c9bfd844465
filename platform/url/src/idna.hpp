#pragma once
// Domain to ASCII as URLs use it: UTS #46 with CheckHyphens off, CheckBidi
// and CheckJoiners on, nontransitional processing, no DNS length limits and
// UseSTD3ASCIIRules off. libidn2 does the mapping, normalisation and label
// checks; what it does differently from UTS #46 (its hyphen rules and its
// A-label checks) is handled here.
//
// Known difference: libidn2 applies IDNA2008's DISALLOWED set, so labels
// with symbols that UTS #46 admits (U+2603 SNOWMAN, U+2020 DAGGER, emoji) are
// refused, and a non-ASCII label longer than 63 octets once encoded is too.

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::url::detail {

// `domain` is well-formed UTF-8, already percent-decoded. The result is
// lower-case ASCII; it is never empty and holds no forbidden domain code point.
Result<std::string> domain_to_ascii(std::string_view domain);

// The forbidden host code points, and the domain ones (adds C0 controls, "%"
// and DEL).
bool is_forbidden_host_byte(char c);
bool is_forbidden_domain_byte(char c);

} // namespace platform::url::detail
