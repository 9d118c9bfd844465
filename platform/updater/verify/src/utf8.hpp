#pragma once
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <string_view>

namespace platform::updater {

bool is_utf8(std::string_view text);

} // namespace platform::updater
