/*
 * Parses a content-security policy into ordered directives, adds a page's hash sources, and writes
 * it back. served_policy parses the configured text, sorts the page sources by kind, extends
 * script-src and then style-src, and serialises the result. Directive names are looked up ASCII
 * case-insensitively, while sources are compared exactly.
 */
#include "platform/assets/policy.hpp"

#include <algorithm>

namespace platform::assets {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Runs of blanks separate words and never yield empty ones, so " a\tb " gives {"a", "b"}.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_blank(text[i]))
            ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Directive names are ASCII case-insensitive.
bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The returned pointer stays valid only until the vector next grows, so add_sources uses it before
// anything else is appended.
Directive* find(std::vector<Directive>& policy, std::string_view name) {
    const auto it = std::ranges::find_if(policy, [&](const Directive& d) { return same_name(d.name, name); });
    return it == policy.end() ? nullptr : &*it;
}

void add_sources(std::vector<Directive>& policy, std::string_view name, const std::vector<std::string_view>& sources) {
    if (sources.empty()) return;
    Directive* directive = find(policy, name);
    if (!directive) directive = &policy.emplace_back(Directive{std::string(name), {}});
    if (std::ranges::find(directive->sources, "'self'") == directive->sources.end())
        directive->sources.emplace_back("'self'");
    for (auto source : sources)
        directive->sources.emplace_back(source);
}

} // namespace

std::vector<Directive> parse_policy(std::string_view text) {
    std::vector<Directive> policy;
    while (!text.empty()) {
        // With no further ";", substr(0, npos) takes the rest and text becomes empty, which ends
        // the loop.
        const auto end = text.find(';');
        auto piece = words(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Skips empty pieces such as the gap in ";;", as well as any name already seen, so
        // "script-src 'none'; Script-Src *" keeps only 'none'.
        if (piece.empty() || find(policy, piece.front())) continue;
        Directive d{std::move(piece.front()), {}};
        d.sources.assign(std::make_move_iterator(piece.begin() + 1), std::make_move_iterator(piece.end()));
        policy.push_back(std::move(d));
    }
    return policy;
}

// Names keep their configured case and every run of blanks becomes one space, so text round-trips
// exactly only if it already uses "; " and single spaces.
std::string write_policy(const std::vector<Directive>& policy) {
    std::string out;
    for (const auto& d : policy) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources)
            (out += ' ') += s;
    }
    return out;
}

std::string served_policy(std::string_view configured, std::span<const CspSource> page_sources) {
    auto policy = parse_policy(configured);
    std::vector<std::string_view> scripts, styles;
    for (const auto& s : page_sources)
        (s.kind == CspKind::script ? scripts : styles).push_back(s.source);
    // script-src is handled before style-src, so when both are created script-src comes first in
    // the output.
    add_sources(policy, "script-src", scripts);
    add_sources(policy, "style-src", styles);
    return write_policy(policy);
}

} // namespace platform::assets
