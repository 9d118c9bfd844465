#include "notify/shorten.hpp"

#include <vector>

#include "platform/utf8.hpp"

namespace notify {
namespace {

constexpr char32_t replacement = 0xFFFD;

bool continuation(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return c >= low && c <= high;
}

// Strict UTF-8 decoding; each maximal invalid subpart becomes one U+FFFD.
std::vector<char32_t> decode(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        const unsigned char lead = at(i);
        std::size_t length = 0;
        char32_t value = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, value = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, value = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
        } else {
            out.push_back(replacement);
            ++i;
            continue;
        }
        std::size_t taken = 1;
        while (taken < length && i + taken < text.size() &&
               continuation(at(i + taken), taken == 1 ? low : 0x80, taken == 1 ? high : 0xBF)) {
            value = (value << 6) | (at(i + taken) & 0x3F);
            ++taken;
        }
        out.push_back(taken == length ? value : replacement);
        i += taken;
    }
    return out;
}

// The Unicode White_Space property.
bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

std::string shorten(std::string_view text, std::size_t limit) {
    const auto chars = decode(text);
    std::size_t first = 0, last = chars.size();
    while (first < last && white_space(chars[first]))
        ++first;
    while (last > first && white_space(chars[last - 1]))
        --last;
    std::string out;
    if (last - first > limit) {
        // A limit of 0 leaves nothing, not even the ellipsis.
        if (limit == 0) return out;
        last = first + limit - 1;
        for (std::size_t i = first; i < last; ++i)
            platform::append_utf8(out, chars[i]);
        out += "\u2026";
        return out;
    }
    for (std::size_t i = first; i < last; ++i)
        platform::append_utf8(out, chars[i]);
    return out;
}

} // namespace notify
