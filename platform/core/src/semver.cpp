/*
 * Parses, prints and orders Semantic Versioning strings. `parse` first peels off build metadata
 * after the first '+', then pre-release identifiers after the first '-'. What remains must be
 * exactly three dot-separated numbers, and the first failing check supplies the error. `compare`
 * ranks by the core numbers and then by the pre-release identifiers, ignoring build metadata,
 * while `identical` compares every field.
 */
#include "platform/semver.hpp"

#include <charconv>

namespace platform {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

// Accepts only digits with no leading zero, so "0" passes and "01" fails. from_chars reports
// values above 18446744073709551615 as out of range, which becomes the "too large" error.
Result<std::uint64_t> numeric(std::string_view s, std::string_view what) {
    if (s.empty() || !all_digits(s)) return fail(std::string(what) + " is not a number");
    if (s.size() > 1 && s[0] == '0') return fail(std::string(what) + " has a leading zero");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return fail(std::string(what) + " is too large");
    return value;
}

// Always returns at least one part: "" gives one empty part, and "1..2" gives "1", "", "2", so
// callers see the empty pieces and can reject them.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Leading zeros are refused only in all-digit pre-release identifiers: "rc.01" fails, while build
// metadata "+01" is accepted.
Result<std::vector<std::string>> identifiers(std::string_view s, bool pre_release) {
    std::vector<std::string> out;
    for (auto part : split_dots(s)) {
        if (part.empty()) return fail("empty identifier");
        for (char c : part)
            if (!is_ident_char(c)) return fail("invalid character in identifier");
        if (pre_release && all_digits(part) && part.size() > 1 && part[0] == '0')
            return fail("numeric pre-release identifier has a leading zero");
        out.emplace_back(part);
    }
    return out;
}

// An all-digit identifier ranks below any identifier containing a letter or hyphen. Two numbers
// compare by value, so "9" < "10" because the shorter one is smaller. Other pairs compare byte by
// byte, so "B" < "a".
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // No leading zeros, so the longer number is the greater one.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

} // namespace

Result<Version> Version::parse(std::string_view text) {
    Version v;
    // Build metadata is split off first, so a '-' after '+' stays inside it: "1.0.0+x-y" has build
    // "x-y" and no pre-release.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = identifiers(text.substr(plus + 1), false);
        if (!build) return std::unexpected(build.error());
        v.build = std::move(*build);
        text = text.substr(0, plus);
    }
    // Core numbers contain no '-', so the first '-' left starts the pre-release, and later
    // hyphens, as in "1.0.0-a-b", stay inside its identifiers.
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto pre = identifiers(text.substr(dash + 1), true);
        if (!pre) return std::unexpected(pre.error());
        v.pre = std::move(*pre);
        text = text.substr(0, dash);
    }
    auto core = split_dots(text);
    if (core.size() != 3) return fail("expected major.minor.patch");
    auto major = numeric(core[0], "major version");
    if (!major) return std::unexpected(major.error());
    auto minor = numeric(core[1], "minor version");
    if (!minor) return std::unexpected(minor.error());
    auto patch = numeric(core[2], "patch version");
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::string Version::to_string() const {
    std::string s = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    auto join = [&s](char lead, const std::vector<std::string>& ids) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            s += i == 0 ? lead : '.';
            s += ids[i];
        }
    };
    join('-', pre);
    join('+', build);
    return s;
}

// Unlike compare, this counts build metadata, so "1.0.0+a" and "1.0.0+b" rank equal but are not
// identical.
bool Version::identical(const Version& other) const {
    return major == other.major && minor == other.minor && patch == other.patch && pre == other.pre &&
           build == other.build;
}

std::strong_ordering Version::compare(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A version without pre-release identifiers ranks above one with them.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // When all shared identifiers are equal, the shorter list ranks lower: "1.0.0-alpha" <
    // "1.0.0-alpha.1".
    const std::size_t n = std::min(a.pre.size(), b.pre.size());
    for (std::size_t i = 0; i < n; ++i)
        if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
    return a.pre.size() <=> b.pre.size();
}

} // namespace platform
