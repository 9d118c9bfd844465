#pragma once
// Brotli compression of embedded files. Build machine only.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace embed {

enum class Content { text, binary };

// One brotli stream at the highest quality; nothing if the encoder fails.
std::optional<std::vector<std::uint8_t>> brotli_compress(std::string_view bytes, Content content);

} // namespace embed
