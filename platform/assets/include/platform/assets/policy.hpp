#pragma once
// The content-security policy sent with the HTML pages of the asset scheme.
// Pure functions; any thread.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/assets/table.hpp"

namespace platform::assets {

struct Directive {
    std::string name;
    std::vector<std::string> sources;

    friend bool operator==(const Directive&, const Directive&) = default;
};

// Directives in the order written. Pieces are split at ";" and trimmed; empty
// pieces are skipped. A repeated directive name keeps its first occurrence,
// as browsers do, so serving the policy never loosens it.
std::vector<Directive> parse_policy(std::string_view text);

// Directives joined by "; ", each as its name and its sources joined by blanks.
std::string write_policy(const std::vector<Directive>& policy);

// The configured policy with the page's script sources added to "script-src"
// and its style sources to "style-src": each directive that gets something is
// created when missing, gets "'self'" unless it holds it, then the sources in
// order. A directive with nothing to add stays as configured.
std::string served_policy(std::string_view configured, std::span<const CspSource> page_sources);

} // namespace platform::assets
