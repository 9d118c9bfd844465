#pragma once
// UTF-8 checks and the lossy conversion of the platform's byte strings.
// Pure functions; any thread.

#include <string>
#include <string_view>

namespace platform::single_instance {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). NUL bytes are well-formed.
bool is_utf8(std::string_view bytes);

// `bytes` with each ill-formed sequence replaced by U+FFFD, one replacement
// per maximal subpart (the Unicode standard's recommended practice, also
// what browsers do), so "\xE2\x82" gives one U+FFFD and "\xC0\xAF" two.
std::string to_utf8_lossy(std::string_view bytes);

} // namespace platform::single_instance
