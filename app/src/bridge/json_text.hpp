#pragma once
// Compact JSON string literals for texts that are put into page scripts.
//
// Threads: any; pure.

#include <string>
#include <string_view>

namespace bridge {

// `text` as a JSON string: the quotation mark and the reverse solidus get a
// reverse solidus, \b \t \n \f \r stand for their control characters, every
// other control character below U+0020 becomes \u00 and two lower-case hex
// digits, and everything else (the solidus, DEL, non-ASCII, U+2028, U+2029)
// stays as it is. Bytes that are not UTF-8 become U+FFFD, so the result is
// always valid UTF-8 and a script built from it always parses.
std::string json_string(std::string_view text);

} // namespace bridge
