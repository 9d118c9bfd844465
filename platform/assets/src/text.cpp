#include "platform/assets/text.hpp"

namespace platform::assets {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct Lead {
    int continuation;        // bytes that follow the lead byte
    unsigned char low, high; // bounds of the first continuation byte
};

// Ranges follow the UTF-8 definition, which rules out overlong forms,
// surrogates and code points above U+10FFFF.
bool lead(unsigned char b, Lead& out) {
    if (b >= 0xC2 && b <= 0xDF)
        out = {1, 0x80, 0xBF};
    else if (b == 0xE0)
        out = {2, 0xA0, 0xBF};
    else if (b == 0xED)
        out = {2, 0x80, 0x9F};
    else if (b >= 0xE1 && b <= 0xEF)
        out = {2, 0x80, 0xBF};
    else if (b == 0xF0)
        out = {3, 0x90, 0xBF};
    else if (b == 0xF4)
        out = {3, 0x80, 0x8F};
    else if (b >= 0xF1 && b <= 0xF3)
        out = {3, 0x80, 0xBF};
    else
        return false;
    return true;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += bytes[i++];
            continue;
        }
        Lead l{};
        if (!lead(b, l)) {
            out += replacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool whole = true;
        for (int k = 0; k < l.continuation; ++k, ++j) {
            const unsigned char lo = k == 0 ? l.low : 0x80, hi = k == 0 ? l.high : 0xBF;
            if (j >= bytes.size() || static_cast<unsigned char>(bytes[j]) < lo ||
                static_cast<unsigned char>(bytes[j]) > hi) {
                whole = false;
                break;
            }
        }
        // A broken sequence is replaced once; the byte that broke it starts over.
        if (whole)
            out.append(bytes.substr(i, j - i));
        else
            out += replacement;
        i = j;
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace platform::assets
