#include "idna.hpp"

#include <idn2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <expected>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/result.hpp"
#include "punycode.hpp"
#include "text.hpp"

namespace platform::url::detail {
namespace {

struct IdnFree {
    void operator()(char* p) const { idn2_free(p); }
};

platform::Expected<std::string, int> idn2_ascii(const std::string& label) {
    char* raw = nullptr;
    const int rc = idn2_to_ascii_8z(label.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
    std::unique_ptr<char, IdnFree> out(raw);
    if (rc != IDN2_OK) return std::unexpected(rc);
    return std::string(out.get());
}

std::string idna_error(int rc) {
    return std::string("invalid domain name (") + idn2_strerror(rc) + ")";
}

// The Unicode form of an output label: decoded when it is an A-label.
std::optional<std::u32string> unicode_form(std::string_view ascii) {
    if (istarts_with_ascii(ascii, "xn--")) return punycode_decode(ascii.substr(4));
    return std::u32string(ascii.begin(), ascii.end());
}

// What mapping turns into a hyphen: the hyphen itself, U+FE63 SMALL
// HYPHEN-MINUS and U+FF0D FULLWIDTH HYPHEN-MINUS (no other code point's
// mapping holds one).
bool maps_to_hyphen(char32_t c) {
    return c == U'-' || c == U'\uFE63' || c == U'\uFF0D';
}

// RFC 5893's rules for a label that holds a right-to-left character, as
// UTS #46 CheckBidi applies them: it starts with R or AL, holds only R, AL,
// AN, EN, ES, CS, ET, ON, BN and NSM, ends with R, AL, EN or AN before any
// NSM, and does not hold both EN and AN. A label without one passes.
bool passes_bidi_rules(const std::u32string& label) {
    bool rtl = false, en = false, an = false;
    for (char32_t c : label) {
        const auto d = u_charDirection(static_cast<UChar32>(c));
        rtl = rtl || d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER;
    }
    if (!rtl || label.empty()) return true;
    const auto first = u_charDirection(static_cast<UChar32>(label.front()));
    if (first != U_RIGHT_TO_LEFT && first != U_RIGHT_TO_LEFT_ARABIC) return false;
    for (char32_t c : label) {
        switch (u_charDirection(static_cast<UChar32>(c))) {
        case U_EUROPEAN_NUMBER:
            en = true;
            break;
        case U_ARABIC_NUMBER:
            an = true;
            break;
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_EUROPEAN_NUMBER_SEPARATOR:
        case U_COMMON_NUMBER_SEPARATOR:
        case U_EUROPEAN_NUMBER_TERMINATOR:
        case U_OTHER_NEUTRAL:
        case U_BOUNDARY_NEUTRAL:
        case U_DIR_NON_SPACING_MARK:
            break;
        default:
            return false;
        }
    }
    auto last = label.rbegin();
    while (last != label.rend() && u_charDirection(static_cast<UChar32>(*last)) == U_DIR_NON_SPACING_MARK)
        ++last;
    if (last == label.rend()) return false;
    const auto end = u_charDirection(static_cast<UChar32>(*last));
    const bool ends_well =
        end == U_RIGHT_TO_LEFT || end == U_RIGHT_TO_LEFT_ARABIC || end == U_EUROPEAN_NUMBER || end == U_ARABIC_NUMBER;
    return ends_well && !(en && an);
}

// libidn2 refuses hyphens at the start, at the end and in the third and
// fourth places, which UTS #46 allows with CheckHyphens off. Hyphens are basic
// code points, so they can stand in for one another in Punycode: run the
// label with another character in the place of every one that mapping makes
// a hyphen, then put hyphens back. A letter is neutral to every other rule;
// a right-to-left label takes no letter, so a European or else an Arabic
// digit stands in there, and the bidi rules that the stand-in may hide (a
// hyphen is neither a letter nor a digit) are checked on the label itself.
Result<std::string> without_hyphen_rules(std::string_view label) {
    const std::u32string code_points = decode_utf8(label);
    const auto hyphens =
        static_cast<std::size_t>(std::count_if(code_points.begin(), code_points.end(), maps_to_hyphen));
    if (hyphens == 0) return fail(idna_error(IDN2_HYPHEN_STARTEND));
    const std::u32string lowered = decode_utf8(lower_ascii(label));
    static constexpr std::u32string_view stand_ins =
        U"qxzjkvwybfghmpuocdlnrstaei0123456789\u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669";
    int last_error = IDN2_HYPHEN_STARTEND;
    bool letters_break_bidi = false;
    for (char32_t stand_in : stand_ins) {
        const bool letter = stand_in < 0x80 && is_alpha(static_cast<char>(stand_in));
        if (lowered.find(stand_in) != std::u32string::npos || (letters_break_bidi && letter)) continue;
        std::string trial;
        for (char32_t c : code_points)
            append_utf8(trial, maps_to_hyphen(c) ? stand_in : c);
        auto ascii = idn2_ascii(trial);
        if (!ascii) {
            last_error = ascii.error();
            if (ascii.error() == IDN2_BIDI) {
                letters_break_bidi = letters_break_bidi || letter;
                continue;
            }
            return fail(idna_error(ascii.error()));
        }
        auto unicode = unicode_form(*ascii);
        if (!unicode) return fail("invalid domain name (bad Punycode)");
        // A mapped character may have turned into the stand-in; try another.
        if (static_cast<std::size_t>(std::count(unicode->begin(), unicode->end(), stand_in)) != hyphens) continue;
        std::replace(unicode->begin(), unicode->end(), stand_in, char32_t('-'));
        if (!passes_bidi_rules(*unicode)) return fail(idna_error(IDN2_BIDI));
        const bool ascii_only = std::all_of(unicode->begin(), unicode->end(), [](char32_t c) { return c < 0x80; });
        if (ascii_only) return std::string(unicode->begin(), unicode->end());
        auto encoded = punycode_encode(*unicode);
        if (!encoded) return fail("invalid domain name (label too long)");
        return "xn--" + *encoded;
    }
    return fail(idna_error(last_error));
}

Result<std::string> unicode_label_to_ascii(std::string_view label) {
    auto ascii = idn2_ascii(std::string(label));
    if (!ascii) {
        if (ascii.error() == IDN2_HYPHEN_STARTEND || ascii.error() == IDN2_2HYPHEN) return without_hyphen_rules(label);
        return fail(idna_error(ascii.error()));
    }
    // libidn2 lets a right-to-left label end in a hyphen when a mark follows it.
    const auto unicode = unicode_form(*ascii);
    if (!unicode) return fail("invalid domain name (bad Punycode)");
    if (!passes_bidi_rules(*unicode)) return fail(idna_error(IDN2_BIDI));
    return std::move(*ascii);
}

// An A-label is valid when it decodes to a non-ASCII label that encodes back
// to itself: that holds only for labels already mapped and in NFC.
Result<std::string> a_label_to_ascii(std::string_view label) {
    const std::string lowered = lower_ascii(label);
    auto decoded = punycode_decode(std::string_view(lowered).substr(4));
    if (!decoded || decoded->empty() ||
        std::all_of(decoded->begin(), decoded->end(), [](char32_t c) { return c < 0x80; }))
        return fail("invalid domain name (bad Punycode)");
    std::string utf8;
    for (char32_t cp : *decoded)
        append_utf8(utf8, cp);
    auto ascii = unicode_label_to_ascii(utf8);
    if (!ascii) return ascii;
    if (*ascii != lowered) return fail("invalid domain name (A-label is not in its canonical form)");
    return ascii;
}

// A label that mapping turns into "xn--…" (an ignored code point such as
// U+00AD dropped, full-width letters folded) is an A-label from then on and
// must be valid as one, or the host would not parse again. A label that
// libidn2 encoded itself passes this check unchanged.
Result<std::string> mapped_label_to_ascii(std::string_view label) {
    auto ascii = unicode_label_to_ascii(label);
    if (!ascii || !istarts_with_ascii(*ascii, "xn--")) return ascii;
    return a_label_to_ascii(*ascii);
}

// Splits on the full stop and the three full stops that UTS #46 maps to it.
std::vector<std::string_view> split_labels(std::string_view domain) {
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    for (std::size_t i = 0; i < domain.size();) {
        std::size_t dot = 0;
        if (domain[i] == '.')
            dot = 1;
        else if (domain.substr(i, 3) == "\xE3\x80\x82" || domain.substr(i, 3) == "\xEF\xBC\x8E" ||
                 domain.substr(i, 3) == "\xEF\xBD\xA1")
            dot = 3;
        if (dot == 0) {
            ++i;
            continue;
        }
        labels.push_back(domain.substr(start, i - start));
        i += dot;
        start = i;
    }
    labels.push_back(domain.substr(start));
    return labels;
}

bool needs_idna(std::string_view domain) {
    if (!all_ascii(domain)) return true;
    for (std::size_t start = 0; start <= domain.size();) {
        if (istarts_with_ascii(domain.substr(start), "xn--")) return true;
        const auto dot = domain.find('.', start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return false;
}

constexpr std::array<bool, 256> forbidden_table(bool domain) {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17))
        table[c] = true;
    if (domain) {
        for (unsigned b = 0; b <= 0x1F; ++b)
            table[b] = true;
        table['%'] = true;
        table[0x7F] = true;
    }
    return table;
}
constexpr auto forbidden_host = forbidden_table(false);
constexpr auto forbidden_domain = forbidden_table(true);

} // namespace

bool is_forbidden_host_byte(char c) {
    return forbidden_host[static_cast<unsigned char>(c)];
}
bool is_forbidden_domain_byte(char c) {
    return forbidden_domain[static_cast<unsigned char>(c)];
}

Result<std::string> domain_to_ascii(std::string_view domain) {
    // UTS #46 keeps ASCII as it is (but for case), so a forbidden ASCII byte
    // here would reach the result: refuse it before libidn2 sees the text.
    if (std::any_of(domain.begin(), domain.end(), is_forbidden_domain_byte)) return fail("forbidden character in host");
    std::string result;
    if (!needs_idna(domain)) {
        result = lower_ascii(domain);
    } else {
        bool first = true;
        for (auto label : split_labels(domain)) {
            if (!first) result += '.';
            first = false;
            Result<std::string> ascii = std::string();
            if (label.empty())
                ascii = std::string();
            else if (!all_ascii(label))
                ascii = mapped_label_to_ascii(label);
            else if (istarts_with_ascii(label, "xn--"))
                ascii = a_label_to_ascii(label);
            else
                ascii = lower_ascii(label);
            if (!ascii) return std::unexpected(ascii.error());
            result += *ascii;
        }
    }
    if (result.empty()) return fail("empty host");
    if (std::any_of(result.begin(), result.end(), is_forbidden_domain_byte)) return fail("forbidden character in host");
    return result;
}

} // namespace platform::url::detail
