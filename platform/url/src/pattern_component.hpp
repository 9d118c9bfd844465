#pragma once
// One component of a URL pattern: its pattern string parsed into literal
// text and "*" wildcards, the normal form written back, and matching.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/url_pattern.hpp"

namespace platform::url::detail {

// Canonicalises a literal piece of a component as a URL would hold it.
using Encoder = std::function<Result<std::string>(std::string_view)>;

struct ComponentOptions {
    char delimiter = 0; // 0: none
    char prefix = 0;    // 0: none
    bool ignore_case = false;
};
inline constexpr ComponentOptions default_options{};
inline constexpr ComponentOptions hostname_options{'.', 0, false};
inline constexpr ComponentOptions pathname_options{'/', '/', false};

Result<PatternComponent> compile_component(std::string_view pattern, const Encoder& encode, ComponentOptions options);

// Matches the whole of `input`. With `groups`, fills what each wildcard took,
// as a greedy regular expression would.
bool match_component(const PatternComponent& component, std::string_view input,
                     std::vector<std::string_view>* groups = nullptr);

// Backslash before every character that has a meaning in a pattern.
std::string escape_pattern_string(std::string_view text);

} // namespace platform::url::detail
