/*
 * Holds ASCII-only case helpers and the percent-encoding used for URL parts. Each encode set is a
 * 256-entry table of the bytes that must be escaped, and each named set is built by adding
 * characters to a smaller one, so a path escapes everything a query does and userinfo everything a
 * path does.
 */
#include "text.hpp"

namespace platform::url::detail {

bool all_ascii(std::string_view s) {
    for (char c : s)
        if (!is_ascii(c)) return false;
    return true;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = to_lower(c);
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_lower(a[i]) != to_lower(b[i])) return false;
    return true;
}

bool istarts_with_ascii(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

namespace {

EncodeSet make_set(const EncodeSet& from, std::string_view extra) {
    EncodeSet set = from;
    for (char c : extra)
        set.bytes[static_cast<unsigned char>(c)] = true;
    return set;
}

EncodeSet make_c0_control_set() {
    EncodeSet set;
    for (int b = 0; b < 256; ++b)
        set.bytes[static_cast<std::size_t>(b)] = b < 0x20 || b > 0x7E;
    return set;
}

} // namespace

// These are built at start-up in the order they are defined in this file, so each set must stay
// below the one it is made from.
const EncodeSet c0_control_set = make_c0_control_set();
const EncodeSet fragment_set = make_set(c0_control_set, " \"<>`");
const EncodeSet query_set = make_set(c0_control_set, " \"#<>");
const EncodeSet special_query_set = make_set(query_set, "'");
const EncodeSet path_set = make_set(query_set, "?^`{}");
const EncodeSet userinfo_set = make_set(path_set, "/:;=@[\\]|");

void append_encoded(std::string& out, char c, const EncodeSet& set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    if (!set.contains(c)) {
        out += c;
        return;
    }
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    // Upper-case hex: a space gives "%20", and byte 0xE9 gives "%E9".
    out += digits[b >> 4];
    out += digits[b & 0xF];
}

// Unescaped runs are copied with one append each rather than byte by byte.
void append_encoded(std::string& out, std::string_view s, const EncodeSet& set) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!set.contains(s[i])) continue;
        out.append(s.substr(run, i - run));
        append_encoded(out, s[i], set);
        run = i + 1;
    }
    out.append(s.substr(run));
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only "%" followed by two hex digits is decoded; "%zz" or a trailing "%4" stays as
        // written.
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace platform::url::detail
