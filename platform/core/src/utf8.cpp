#include "platform/utf8.hpp"

namespace platform {
namespace {

constexpr char32_t replacement = 0xFFFD;
constexpr std::string_view replacement_bytes = "\xEF\xBF\xBD";

// What a lead byte allows: the sequence's length, the bits it carries, and
// the range of the byte after it (narrowed where the full range would give
// an overlong form, a surrogate or a value above U+10FFFF). Every later byte
// is 80..BF.
struct Lead {
    std::size_t length;
    char32_t bits;
    unsigned second_low, second_high;
};

bool lead_of(unsigned char b, Lead& out) {
    if (b >= 0xC2 && b <= 0xDF)
        out = {2, b & 0x1Fu, 0x80, 0xBF};
    else if (b >= 0xE0 && b <= 0xEF)
        out = {3, b & 0x0Fu, b == 0xE0 ? 0xA0u : 0x80u, b == 0xED ? 0x9Fu : 0xBFu};
    else if (b >= 0xF0 && b <= 0xF4)
        out = {4, b & 0x07u, b == 0xF0 ? 0x90u : 0x80u, b == 0xF4 ? 0x8Fu : 0xBFu};
    else
        return false;
    return true;
}

} // namespace

Utf8Char read_utf8(std::string_view bytes, std::size_t offset) {
    const auto lead = static_cast<unsigned char>(bytes[offset]);
    if (lead < 0x80) return {lead, offset, 1, true};
    Lead form{};
    if (!lead_of(lead, form)) return {replacement, offset, 1, false};
    const std::size_t left = bytes.size() - offset;
    char32_t value = form.bits;
    unsigned low = form.second_low, high = form.second_high;
    std::size_t taken = 1;
    // The subpart ends at the first byte that cannot continue the sequence;
    // that byte is read again as the start of the next character.
    while (taken < form.length && taken < left) {
        const unsigned b = static_cast<unsigned char>(bytes[offset + taken]);
        if (b < low || b > high) break;
        value = (value << 6) | (b & 0x3Fu);
        low = 0x80;
        high = 0xBF;
        ++taken;
    }
    if (taken < form.length) return {replacement, offset, taken, false};
    return {value, offset, taken, true};
}

bool is_utf8(std::string_view bytes) {
    for (const Utf8Char& c : Utf8Chars(bytes))
        if (!c.well_formed) return false;
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const Utf8Char& c : Utf8Chars(bytes)) {
        if (c.well_formed)
            out.append(bytes.substr(c.offset, c.length));
        else
            out.append(replacement_bytes);
    }
    return out;
}

std::u32string decode_utf8(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (const Utf8Char& c : Utf8Chars(bytes))
        out.push_back(c.code_point);
    return out;
}

} // namespace platform
