#pragma once
// Shortening of a page's notification texts. Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace notify {

// `text` without leading and trailing white space (every character with the
// Unicode White_Space property), cut to at most `limit` characters, a
// character being one Unicode scalar value. A longer text keeps its first
// `limit` - 1 characters followed by "…"; the cut may fall inside a cluster
// such as a flag. Bytes that are not UTF-8 count as one U+FFFD for each
// maximal ill-formed subpart.
std::string shorten(std::string_view text, std::size_t limit);

} // namespace notify
