#pragma once
// Byte-level helpers for the parsers: ASCII classes and the percent-encode
// sets; UTF-8 is read with platform/utf8.hpp. Every delimiter of a URL is
// ASCII, so the parsers walk UTF-8 bytes; percent-encoding a code point is
// percent-encoding its bytes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"

namespace platform::url::detail {

constexpr bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_alnum(char c) {
    return is_alpha(c) || is_digit(c);
}
constexpr bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_ascii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}
constexpr char to_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
constexpr int hex_value(char c) {
    return is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

bool all_ascii(std::string_view s);
std::string lower_ascii(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool istarts_with_ascii(std::string_view s, std::string_view prefix);

using platform::append_utf8;

// A percent-encode set: the bytes to encode. Bytes above 0x7E are in every set.
struct EncodeSet {
    std::array<bool, 256> bytes{};
    bool contains(char c) const { return bytes[static_cast<unsigned char>(c)]; }
};

extern const EncodeSet c0_control_set;
extern const EncodeSet fragment_set;
extern const EncodeSet query_set;
extern const EncodeSet special_query_set;
extern const EncodeSet path_set;
extern const EncodeSet userinfo_set;

void append_encoded(std::string& out, char c, const EncodeSet& set);
void append_encoded(std::string& out, std::string_view s, const EncodeSet& set);
std::string percent_decode(std::string_view s);

} // namespace platform::url::detail
