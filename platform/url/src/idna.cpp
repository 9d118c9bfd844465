#include "idna.hpp"

#include <idn2.h>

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

// libidn2 refuses hyphens at the start, at the end and in the third and
// fourth places, which UTS #46 allows with CheckHyphens off. Hyphens are basic
// code points, so they can stand in for one another in Punycode: run the
// label with a letter or digit in their place, then put them back.
Result<std::string> without_hyphen_rules(std::string_view label) {
    const auto hyphens = static_cast<std::size_t>(std::count(label.begin(), label.end(), '-'));
    if (hyphens == 0) return fail(idna_error(IDN2_HYPHEN_STARTEND));
    const std::string lowered = lower_ascii(label);
    int last_error = IDN2_HYPHEN_STARTEND;
    bool letters_break_bidi = false;
    // Letters first; digits when a letter breaks the bidi rule of an RTL label.
    for (char stand_in : std::string_view("qxzjkvwybfghmpuocdlnrstaei0123456789")) {
        if (lowered.find(stand_in) != std::string::npos || (letters_break_bidi && is_alpha(stand_in))) continue;
        std::string trial(label);
        std::replace(trial.begin(), trial.end(), '-', stand_in);
        auto ascii = idn2_ascii(trial);
        if (!ascii) {
            last_error = ascii.error();
            if (ascii.error() == IDN2_BIDI && is_alpha(stand_in)) {
                letters_break_bidi = true;
                continue;
            }
            return fail(idna_error(ascii.error()));
        }
        auto unicode = unicode_form(*ascii);
        if (!unicode) return fail("invalid domain name (bad Punycode)");
        // A mapped character may have turned into the stand-in; try another.
        if (static_cast<std::size_t>(std::count(unicode->begin(), unicode->end(), char32_t(stand_in))) != hyphens)
            continue;
        std::replace(unicode->begin(), unicode->end(), char32_t(stand_in), char32_t('-'));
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
    if (ascii) return std::move(*ascii);
    if (ascii.error() == IDN2_HYPHEN_STARTEND || ascii.error() == IDN2_2HYPHEN) return without_hyphen_rules(label);
    return fail(idna_error(ascii.error()));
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
