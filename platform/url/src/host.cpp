/*
 * Turns the raw host text of a URL into a host kind plus its serialised text. parse_host picks one
 * path from the input's shape. Bracketed text goes through parse_ipv6_pieces and serialize_ipv6.
 * Text of a non-special URL becomes an empty or opaque host. Text of a special URL is
 * percent-decoded when it holds '%', converted by domain_to_ascii, and then either parsed as IPv4
 * or kept as a domain. All helpers are stateless and report failure through Result.
 */
#include "host.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "idna.hpp"
#include "text.hpp"

namespace platform::url::detail {
namespace {

// A number of the IPv4 parser: decimal, "0x" hexadecimal or "0" octal.
// Values above 2^32 are clamped; they fail later either way.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    // An empty part, as in "1..2", fails here. "0x" with no digits after it passes the checks
    // below and yields 0.
    if (s.empty()) return std::nullopt;
    unsigned radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : s) {
        unsigned digit;
        if (radix == 16 && is_hex(c))
            digit = static_cast<unsigned>(hex_value(c));
        else if (radix == 10 && is_digit(c))
            digit = static_cast<unsigned>(c - '0');
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = static_cast<unsigned>(c - '0');
        else
            return std::nullopt;
        value = value * radix + digit;
        // The clamp keeps value * radix + digit far below 2^64 however many digits follow. The
        // clamped 2^33 is still above 255 and at least 2^32, so parse_ipv4 refuses it in any
        // position.
        if (value > (1ULL << 33)) value = 1ULL << 33;
    }
    return value;
}

// Always returns at least one part: "" gives {""}, "a." gives {"a", ""} and "a..b" gives {"a", "",
// "b"}.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether a domain is treated as IPv4. It drops one trailing dot and then tests the last
// label: all digits, or a valid hex or octal number. "example.0x1f" qualifies. "a.09" also
// qualifies, so it then fails in parse_ipv4 as bad octal instead of becoming a domain.
bool ends_in_number(std::string_view s) {
    if (!s.empty() && s.back() == '.') {
        if (s.size() == 1) return false;
        s.remove_suffix(1);
    }
    const auto dot = s.rfind('.');
    const auto last = dot == std::string_view::npos ? s : s.substr(dot + 1);
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return ipv4_number(last).has_value();
}

Result<ParsedHost> parse_ipv4(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return fail("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return fail("invalid IPv4 address");
    if (numbers.back() >= (1ULL << (8 * (5 - numbers.size())))) return fail("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += std::to_string((address >> shift) & 0xFF);
        if (shift) text += '.';
    }
    return ParsedHost{HostKind::ipv4, std::move(text)};
}

// Parses the text between the brackets into eight 16-bit pieces. The cursor p walks the text
// through at(), which returns -1 past the end. compress records the piece index where "::"
// appeared, and the pieces parsed after it are moved to the end once the text is done.
Result<std::array<std::uint16_t, 8>> parse_ipv6_pieces(std::string_view s) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0, p = 0;
    std::optional<std::size_t> compress;
    auto at = [&](std::size_t i) -> int { return i < s.size() ? static_cast<unsigned char>(s[i]) : -1; };
    const auto bad = fail("invalid IPv6 address");
    // A leading colon must start "::". Raising piece before recording compress reserves a zero
    // piece, so "::" always stands for at least one zero.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return bad;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return bad;
        // The colon that ends a piece is consumed at its end, so a colon here is the second of a
        // "::", and a second "::" fails.
        if (at(p) == ':') {
            if (compress) return bad;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && at(p) != -1 && is_hex(static_cast<char>(at(p)))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        // A dot after hex digits means an embedded IPv4 tail. The cursor rewinds over those
        // digits, which are then reread as decimal, and the tail needs two free pieces, hence
        // piece <= 6.
        if (at(p) == '.') {
            if (length == 0) return bad;
            p -= length;
            if (piece > 6) return bad;
            int seen = 0;
            while (at(p) != -1) {
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4)
                        ++p;
                    else
                        return bad;
                }
                if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return bad;
                int part = -1;
                while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
                    const int digit = at(p) - '0';
                    if (part == -1)
                        part = digit;
                    else if (part == 0)
                        return bad;
                    else
                        part = part * 10 + digit;
                    if (part > 255) return bad;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + part);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return bad;
            break;
        }
        // A colon must be followed by more text, so "1:" fails. Any other byte, including a fifth
        // hex digit, fails too.
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return bad;
        } else if (at(p) != -1) {
            return bad;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    // Swaps the pieces after compress into the last slots. Example "::1": compress = 1, address[1]
    // = 1 and piece = 2, so swaps = 1 and address[7] <-> address[1] gives seven zeros then 1.
    // Without "::", exactly eight pieces are required.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return bad;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // Compress the first longest run of two or more zero pieces.
    std::optional<std::size_t> compress;
    // best starts at 1, so only runs of two or more zeros are compressed, and '>' keeps the first
    // of equally long runs.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            // The piece before the run already wrote its ':', so one more makes "::". Example
            // [2001, db8, 0, 0, 0, 0, 0, 1] gives "[2001:db8::1]".
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const auto nibble = (address[i] >> shift) & 0xF;
            // Leading zero nibbles are skipped but the last nibble is always written, so a zero
            // piece prints as "0".
            if (leading && nibble == 0 && shift != 0) continue;
            leading = false;
            out += digits[nibble];
        }
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// '%' is not a forbidden host byte, so existing escapes in an opaque host stay as they are. Other
// bytes are percent-encoded with the C0 control set.
Result<ParsedHost> parse_opaque_host(std::string_view s) {
    for (char c : s)
        if (is_forbidden_host_byte(c)) return fail("forbidden character in host");
    std::string text;
    append_encoded(text, s, c0_control_set);
    return ParsedHost{HostKind::opaque, std::move(text)};
}

} // namespace

Result<ParsedHost> parse_host(std::string_view input, bool special) {
    // A lone "[" fails the size check, and a bracketed host is parsed as IPv6 whether or not the
    // scheme is special.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return fail("invalid IPv6 address");
        auto pieces = parse_ipv6_pieces(input.substr(1, input.size() - 2));
        if (!pieces) return std::unexpected(pieces.error());
        return ParsedHost{HostKind::ipv6, serialize_ipv6(*pieces)};
    }
    if (!special) {
        // Only a non-special URL may have an empty host. A special one reaches domain_to_ascii,
        // which refuses an empty result.
        if (input.empty()) return ParsedHost{HostKind::empty, {}};
        return parse_opaque_host(input);
    }
    // Declared out here because input may be rebound to view it, and that view must outlive the
    // domain_to_ascii call.
    std::string decoded;
    if (input.find('%') != std::string_view::npos) {
        decoded = percent_decode(input);
        input = decoded;
        // Decoding can produce arbitrary bytes, and domain_to_ascii requires well-formed UTF-8.
        if (!is_utf8(input)) return fail("invalid domain name (not UTF-8)");
    }
    auto ascii = domain_to_ascii(input);
    if (!ascii) return std::unexpected(ascii.error());
    // A host whose last label is numeric becomes IPv4 or fails; it is never kept as a domain.
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ParsedHost{HostKind::domain, std::move(*ascii)};
}

} // namespace platform::url::detail
