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

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return len;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto len = utf8_sequence_length(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string repair_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        auto len = utf8_sequence_length(s, i);
        if (len != 0) {
            out.append(s.substr(i, len));
            i += len;
            continue;
        }
        // One U+FFFD per maximal ill-formed prefix, as the Encoding Standard does.
        out += "\xEF\xBF\xBD";
        const unsigned char b0 = static_cast<unsigned char>(s[i]);
        std::size_t skip = 1;
        std::size_t want = (b0 >= 0xC2 && b0 <= 0xDF)   ? 2
                           : (b0 >= 0xE0 && b0 <= 0xEF) ? 3
                           : (b0 >= 0xF0 && b0 <= 0xF4) ? 4
                                                        : 1;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
        while (skip < want && i + skip < s.size()) {
            const unsigned char b = static_cast<unsigned char>(s[i + skip]);
            if (b < lo || b > hi) break;
            lo = 0x80;
            hi = 0xBF;
            ++skip;
        }
        i += skip;
    }
    return out;
}

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char b0 = static_cast<unsigned char>(s[i]);
        auto len = utf8_sequence_length(s, i);
        if (len == 0) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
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
    out += digits[b >> 4];
    out += digits[b & 0xF];
}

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
