/*
 * Percent-decodes request paths in one pass, treating only "%" followed by two hex digits as an
 * escape and copying every other byte unchanged.
 */
#include "platform/assets/text.hpp"

namespace platform::assets {
namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs both digit positions inside the text, so a "%" at the end or a "%ZZ" is
        // copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            // For example, "%2E" gives 2 * 16 + 14 = 46, a ".".
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            // Decoded bytes are not scanned again, so "%2541" yields "%41".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace platform::assets
