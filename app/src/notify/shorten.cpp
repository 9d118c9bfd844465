/*
 * Trims white space from both ends of the text, counted in Unicode scalar values after decoding,
 * and cuts what is left to the limit with a closing ellipsis; re-encodes to UTF-8.
 */
#include "notify/shorten.hpp"

#include "platform/utf8.hpp"

namespace notify {
namespace {

// The Unicode White_Space property.
bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

std::string shorten(std::string_view text, std::size_t limit) {
    const std::u32string chars = platform::decode_utf8(text);
    std::size_t first = 0, last = chars.size();
    // A text of white space only ends with first equal to last, so the result is empty.
    while (first < last && white_space(chars[first]))
        ++first;
    while (last > first && white_space(chars[last - 1]))
        --last;
    std::string out;
    if (last - first > limit) {
        // A limit of 0 leaves nothing, not even the ellipsis.
        if (limit == 0) return out;
        // The ellipsis takes the last place: with limit 3, "abcdef" keeps "ab" and gives "ab…",
        // three characters in all.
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
