/*
 * Converts a label between Unicode code points and Punycode. Both directions share the bias, which
 * adapt recomputes after each coded code point and threshold turns into the cutoff for each digit.
 * Both use 32-bit unsigned arithmetic with explicit overflow checks that give no result instead of
 * wrapping. Digits are 'a'–'z' for 0–25 and '0'–'9' for 26–35, and letters are read in either
 * case.
 */
#include "punycode.hpp"

#include <cstdint>
#include <limits>

namespace platform::url::detail {
namespace {

constexpr std::uint32_t base = 36;
constexpr std::uint32_t tmin = 1;
constexpr std::uint32_t tmax = 26;
constexpr std::uint32_t skew = 38;
constexpr std::uint32_t damp = 700;
constexpr std::uint32_t initial_bias = 72;
constexpr std::uint32_t initial_n = 0x80;
constexpr std::uint32_t max_int = std::numeric_limits<std::uint32_t>::max();

// adapt(124, 1, true) gives 124 / 700 = 0, plus 0 / 1, no loop, and 36 * 0 / 38 = 0, so the next
// bias is 0.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
}

// Clamps k - bias to tmin..tmax: with bias 72, k = 36 and k = 72 give 1, and k = 108 gives 26.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    if (k <= bias) return tmin;
    if (k >= bias + tmax) return tmax;
    return k - bias;
}

std::optional<std::uint32_t> digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
    if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
    return std::nullopt;
}

char digit_char(std::uint32_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

} // namespace

std::optional<std::u32string> punycode_decode(std::string_view label) {
    std::u32string out;
    // Everything before the last '-' is copied as basic code points and must be ASCII; with no
    // '-', the whole label is digits, and "abc-" decodes to "abc".
    const auto delimiter = label.rfind('-');
    std::size_t in = 0;
    if (delimiter != std::string_view::npos) {
        for (std::size_t k = 0; k < delimiter; ++k) {
            if (static_cast<unsigned char>(label[k]) >= 0x80) return std::nullopt;
            out.push_back(static_cast<unsigned char>(label[k]));
        }
        in = delimiter + 1;
    }
    std::uint32_t n = initial_n, i = 0, bias = initial_bias;
    // "tda" reads t = 19, d = 3 with weight 35 and a = 0 with weight 1225, so i = 124; with one
    // point, n becomes 0x80 + 124 = 0xFC, and U+00FC is inserted at 0.
    while (in < label.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (in >= label.size()) return std::nullopt;
            auto digit = digit_value(label[in++]);
            if (!digit) return std::nullopt;
            // Guards i + digit * w against exceeding 32 bits; the weight is guarded the same way
            // below.
            if (*digit > (max_int - i) / w) return std::nullopt;
            i += *digit * w;
            const auto t = threshold(k, bias);
            if (*digit < t) break;
            if (w > max_int / (base - t)) return std::nullopt;
            w *= base - t;
        }
        // points counts the code points including the one being inserted; n advances by whole
        // passes over them, and i % points is the insertion index.
        const auto points = static_cast<std::uint32_t>(out.size() + 1);
        // old_i is zero only for the first delta, since i is at least 1 after each insertion.
        bias = adapt(i - old_i, points, old_i == 0);
        if (i / points > max_int - n) return std::nullopt;
        n += i / points;
        i %= points;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF) || n < initial_n) return std::nullopt;
        out.insert(out.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return out;
}

std::optional<std::string> punycode_encode(std::u32string_view label) {
    std::string out;
    // Basic code points come out first, in their order, followed by '-' only if there were any.
    for (char32_t c : label)
        if (c < initial_n) out += static_cast<char>(c);
    const auto basic = static_cast<std::uint32_t>(out.size());
    std::uint32_t handled = basic;
    if (basic > 0) out += '-';
    std::uint32_t n = initial_n, delta = 0, bias = initial_bias;
    while (handled < label.size()) {
        std::uint32_t m = max_int;
        // m is the smallest code point not yet handled; delta steps n up to m once for each of the
        // handled + 1 positions.
        for (char32_t c : label)
            if (c >= n && c < m) m = c;
        if (m - n > (max_int - delta) / (handled + 1)) return std::nullopt;
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : label) {
            // Each smaller code point adds one step; the check catches delta wrapping to zero.
            if (c < n && ++delta == 0) return std::nullopt;
            if (c != n) continue;
            std::uint32_t q = delta;
            // A lone U+00FC gives delta (0xFC - 0x80) * 1 = 124, written with t = 1, 1, 26 as 't'
            // (19), 'd' (3) and 'a' (0), so the result is "tda".
            for (std::uint32_t k = base;; k += base) {
                const auto t = threshold(k, bias);
                if (q < t) break;
                out += digit_char(t + (q - t) % (base - t));
                q = (q - t) / (base - t);
            }
            out += digit_char(q);
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

} // namespace platform::url::detail
