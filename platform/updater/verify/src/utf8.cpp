/*
 * Walks the text one encoded character at a time: ASCII bytes pass alone, a lead byte fixes a 2-
 * to 4-byte length, the following bytes must be continuation bytes, and the assembled code point
 * is range-checked.
 */
#include "utf8.hpp"

#include <cstdint>

namespace platform::updater {

bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    // Tests k < n first, so a sequence cut off by the end of the text is refused rather than read
    // past the end.
    auto continuation = [&](std::size_t k) { return k < n && (byte(k) & 0xC0) == 0x80; };
    while (i < n) {
        const std::uint8_t b = byte(i);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0, min = 0;
        if ((b & 0xE0) == 0xC0) {
            len = 2, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, cp = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            if (!continuation(i + k)) return false;
            cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        // `min` is the smallest code point needing this length, so "\xC0\x80" (0 in two bytes) is
        // refused as overlong; "\xF4\x90\x80\x80" assembles to 0x110000 and is refused as too
        // large.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

} // namespace platform::updater
