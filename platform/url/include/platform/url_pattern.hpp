#pragma once
// URL patterns (the URL Pattern Standard), limited to what access rules use:
// every component is literal text and "*" wildcards. Named groups (":id"),
// regular-expression groups ("(…)"), "{…}" groups and modifiers ("?", "+" or
// "*" after a part) are refused when the pattern is compiled, with an error
// that names the syntax; nothing is silently read another way.
//
// A pattern is compiled once; matching is a walk over literal pieces with
// no regular expression and no allocation for `matches`.
//
// Threads: any. A UrlPattern is immutable after compilation.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "platform/url.hpp"

namespace platform::url {

// The eight components, in the standard's order.
enum class PatternPart { protocol, username, password, hostname, port, pathname, search, hash };
inline constexpr std::size_t pattern_part_count = 8;

// A pattern or a match input given part by part. An absent part takes the
// default: "*" in a pattern, the empty string in an input.
struct UrlPatternInit {
    std::array<std::optional<std::string>, pattern_part_count> parts;
    std::optional<std::string> base_url;

    std::optional<std::string>& operator[](PatternPart p) { return parts[static_cast<std::size_t>(p)]; }
    const std::optional<std::string>& operator[](PatternPart p) const { return parts[static_cast<std::size_t>(p)]; }
};

struct UrlPatternOptions {
    bool ignore_case = false; // ASCII letters; every component is ASCII once canonical
};

// One component of a match: the canonical input and what each wildcard took,
// named "0", "1", … from the left.
struct ComponentMatch {
    std::string input;
    std::vector<std::pair<std::string, std::string>> groups;
};
using UrlPatternResult = std::array<ComponentMatch, pattern_part_count>;

// Splits a constructor string such as "https://example.com/*" into parts the
// way the standard's constructor-string parser does (missing parts stay
// absent, but for the ones it fills itself).
Result<UrlPatternInit> parse_constructor_string(std::string_view pattern);

// The shell's rules for a remote page's pattern: search and hash become "*"
// when absent or empty, and the path "*" when absent, empty or "/".
UrlPatternInit with_shell_defaults(UrlPatternInit init);

namespace detail {
struct PatternPiece {
    bool wildcard = false;
    std::string text; // the literal, for a piece that is not a wildcard
};
struct PatternComponent {
    std::string pattern; // normal form of the component's pattern string
    std::vector<PatternPiece> pieces;
    std::size_t wildcards = 0;
    bool ignore_case = false;
};
} // namespace detail

class UrlPattern {
  public:
    // A constructor string; one without a protocol needs `base_url`.
    static Result<UrlPattern> compile(std::string_view pattern, std::optional<std::string_view> base_url = std::nullopt,
                                      UrlPatternOptions options = {});
    static Result<UrlPattern> compile(const UrlPatternInit& init, UrlPatternOptions options = {});
    // As the shell compiles a remote page's pattern: the constructor string,
    // then `with_shell_defaults`.
    static Result<UrlPattern> compile_remote(std::string_view pattern);

    // Every component of `url` matches.
    bool matches(const Url& url) const;
    std::optional<UrlPatternResult> exec(const Url& url) const;
    // Each part of `input` is canonicalised as a URL would hold it (a base
    // URL fills the parts before the first given one); a part that cannot
    // be canonicalised gives no match.
    std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;

    // The component's pattern string, in normal form.
    const std::string& pattern(PatternPart part) const { return components_[static_cast<std::size_t>(part)].pattern; }

  private:
    UrlPattern() = default;
    std::optional<UrlPatternResult> exec_values(const std::array<std::string, pattern_part_count>& values) const;

    std::array<detail::PatternComponent, pattern_part_count> components_;
};

} // namespace platform::url
