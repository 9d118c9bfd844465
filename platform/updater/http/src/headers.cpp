/*
 * Implements the header helpers with ASCII-only case folding and a trim of spaces, tabs, CR and
 * LF. Content-Length and status codes accept only plain decimal digits.
 */
#include "platform/updater/http/headers.hpp"

#include <algorithm>
#include <charconv>

namespace platform::updater::http {
namespace {

// Only A to Z are folded, independent of locale, so bytes outside ASCII compare exactly.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> decimal(std::string_view s) {
    // Every character must be a digit, so "12abc" or "+5" fails instead of reading a prefix.
    // from_chars still fails on a value above 18446744073709551615, such as twenty nines.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

} // namespace

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string_view> find(const Headers& headers, std::string_view name) {
    // Scans from the back so the last header wins. Given "Location: /a" then "Location: /b", this
    // gives "/b".
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        if (same_name(it->name, name)) return std::string_view(it->value);
    return std::nullopt;
}

Headers with_default(Headers headers, std::string_view name, std::string_view value) {
    if (!find(headers, name)) headers.push_back({std::string(name), std::string(value)});
    return headers;
}

std::optional<std::uint64_t> content_length(const Headers& headers) {
    std::optional<std::uint64_t> length;
    for (const auto& h : headers) {
        if (!same_name(h.name, "Content-Length")) continue;
        auto value = decimal(trim(h.value));
        // "10" and " 10 " agree and give 10. "10" and "11" give none, as does "0x10". With no
        // Content-Length header the result is none.
        if (!value || (length && *length != *value)) return std::nullopt;
        length = value;
    }
    return length;
}

std::optional<Header> parse_header_line(std::string_view line) {
    auto colon = line.find(':');
    // A line that starts with a colon has no name and is dropped.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    return Header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))};
}

std::optional<int> parse_status_line(std::string_view line) {
    if (!line.starts_with("HTTP/")) return std::nullopt;
    auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    // Takes the three characters after the first space. "HTTP/1.1 204 No Content" gives 204, while
    // "HTTP/2 20" is too short and gives none.
    auto code = line.substr(space + 1, 3);
    if (code.size() != 3) return std::nullopt;
    auto value = decimal(code);
    if (!value) return std::nullopt;
    return static_cast<int>(*value);
}

} // namespace platform::updater::http
