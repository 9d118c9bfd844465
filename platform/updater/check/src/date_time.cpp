/*
 * Checks an RFC 3339 date-time in one left-to-right pass, moving a shared position through the
 * text: digits() reads each fixed-width number and take() each separator. Every field's range is
 * checked as soon as it is read, and the first failure returns false. Day limits come from
 * days_in_month, which applies the leap-year rule.
 */
#include "platform/updater/date_time.hpp"

#include <optional>

namespace platform::updater {
namespace {

// Reads exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t n) {
    if (pos + n > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    pos += n;
    return value;
}

// Matches `a`, or also `b` when one is given; '\0' means no second choice. The position moves only
// on a match.
bool take(std::string_view s, std::size_t& pos, char a, char b = '\0') {
    if (pos >= s.size() || (s[pos] != a && (b == '\0' || s[pos] != b))) return false;
    ++pos;
    return true;
}

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2024 and 2000 are leap years and 1900 is not, so 1900-02-29 is refused.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

bool is_rfc3339_date_time(std::string_view s) {
    std::size_t pos = 0;
    auto year = digits(s, pos, 4);
    if (!year || !take(s, pos, '-')) return false;
    auto month = digits(s, pos, 2);
    if (!month || *month < 1 || *month > 12 || !take(s, pos, '-')) return false;
    auto day = digits(s, pos, 2);
    if (!day || *day < 1 || *day > days_in_month(*year, *month)) return false;
    if (!take(s, pos, 'T', 't')) return false;
    auto hour = digits(s, pos, 2);
    if (!hour || *hour > 23 || !take(s, pos, ':')) return false;
    auto minute = digits(s, pos, 2);
    if (!minute || *minute > 59 || !take(s, pos, ':')) return false;
    auto second = digits(s, pos, 2);
    // A leap second passes only at a minute's end: 23:59:60 is accepted and 12:30:60 is refused.
    if (!second || *second > 60 || (*second == 60 && *minute != 59)) return false;
    if (take(s, pos, '.')) {
        const std::size_t start = pos;
        // A fraction may have any number of digits but needs at least one, so "09:30:00.Z" fails.
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
            ++pos;
        if (pos == start) return false;
    }
    // Nothing may follow the Z; trailing text after either kind of offset fails the same way.
    if (take(s, pos, 'Z', 'z')) return pos == s.size();
    if (!take(s, pos, '+', '-')) return false;
    auto offset_hour = digits(s, pos, 2);
    if (!offset_hour || *offset_hour > 23 || !take(s, pos, ':')) return false;
    auto offset_minute = digits(s, pos, 2);
    if (!offset_minute || *offset_minute > 59) return false;
    return pos == s.size();
}

} // namespace platform::updater
