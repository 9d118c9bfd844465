#pragma once
// Punycode (RFC 3492), the encoding of an IDNA A-label after its "xn--".

#include <optional>
#include <string>
#include <string_view>

namespace platform::url::detail {

// Absent when `label` is not valid Punycode or decodes outside Unicode.
std::optional<std::u32string> punycode_decode(std::string_view label);
// Absent only on arithmetic overflow (a label far longer than any domain).
std::optional<std::string> punycode_encode(std::u32string_view label);

} // namespace platform::url::detail
