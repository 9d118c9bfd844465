#pragma once
// Byte-level text helpers for request paths and served pages. Pure; any thread.

#include <string>
#include <string_view>

namespace platform::assets {

// "%XX" with two hex digits becomes that byte; any other "%" stays as it is.
// The result is raw bytes: pass it through platform::to_utf8_lossy to get text.
std::string percent_decode(std::string_view text);

} // namespace platform::assets
