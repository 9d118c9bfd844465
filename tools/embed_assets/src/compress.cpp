#include "embed/compress.hpp"

#include <brotli/encode.h>

namespace embed {

std::optional<std::vector<std::uint8_t>> brotli_compress(std::string_view bytes, Content content) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
    if (out.empty()) out.resize(16); // the bound is 0 when the input is too large, or for an empty input
    std::size_t size = out.size();
    const auto mode = content == Content::text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC;
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data()))
        return std::nullopt;
    out.resize(size);
    return out;
}

} // namespace embed
