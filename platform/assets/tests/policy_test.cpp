/*
 * Tests policy parsing, writing and served_policy. Parsing is expected to trim pieces, skip empty
 * ones and keep only the first of a repeated directive, and writing should reproduce the
 * configured policy. served_policy is checked for where 'self' and the hash sources land, for the
 * order it keeps and for a policy that starts empty.
 */
#include "platform/assets/policy.hpp"

#include <gtest/gtest.h>

using namespace platform::assets;

namespace {
// Holds no script-src, so any script hash makes served_policy append a new directive.
const std::string configured = "default-src 'self'; img-src 'self'; style-src 'self'; connect-src 'self' ipc: "
                               "http://ipc.localhost https://app.example http://localhost:*";
const CspSource js{CspKind::script, "'sha256-js'"};
const CspSource js2{CspKind::script, "'sha256-js2'"};
const CspSource css{CspKind::style, "'sha256-css'"};
} // namespace

TEST(ParsePolicy, SplitsTrimsAndKeepsTheFirstOfARepeatedDirective) {
    // Leading and trailing blanks, tabs and the empty piece between ";;" all disappear from the
    // result.
    EXPECT_EQ(parse_policy(" default-src  'self' ;; img-src a\tb ; "),
              (std::vector<Directive>{{"default-src", {"'self'"}}, {"img-src", {"a", "b"}}}));
    // The second directive differs only in case and is dropped, keeping the stricter first one.
    EXPECT_EQ(parse_policy("script-src 'none'; Script-Src *"), (std::vector<Directive>{{"script-src", {"'none'"}}}));
    EXPECT_EQ(parse_policy("upgrade-insecure-requests"), (std::vector<Directive>{{"upgrade-insecure-requests", {}}}));
    EXPECT_TRUE(parse_policy("").empty());
    // Round-trips because configured already uses "; " and single spaces.
    EXPECT_EQ(write_policy(parse_policy(configured)), configured);
}

TEST(ServedPolicy, AddsTheSourcesToTheirDirectives) {
    struct Case {
        const char* what;
        std::string configured;
        std::vector<CspSource> sources;
        std::string want;
    };
    // In "order of the sources is kept", js and js2 go to a new script-src and css to a new
    // style-src, created in that order after default-src.
    const std::vector<Case> cases{
        {"the offline page: a script-src is made", configured, {js}, configured + "; script-src 'self' 'sha256-js'"},
        {"nothing to add leaves the policy as it is", configured, {}, configured},
        {"'self' is not repeated", "script-src 'self' https://cdn", {js}, "script-src 'self' https://cdn 'sha256-js'"},
        {"'self' comes before the hashes when missing",
         "script-src https://cdn",
         {js},
         "script-src https://cdn 'self' 'sha256-js'"},
        {"order of the sources is kept",
         "default-src 'self'",
         {js, css, js2},
         "default-src 'self'; script-src 'self' 'sha256-js' 'sha256-js2'; style-src 'self' 'sha256-css'"},
        {"style sources go to the existing style-src",
         "style-src 'self'; img-src 'self'",
         {css},
         "style-src 'self' 'sha256-css'; img-src 'self'"},
        {"directive names match in any case",
         "SCRIPT-SRC https://cdn",
         {js},
         "SCRIPT-SRC https://cdn 'self' 'sha256-js'"},
        {"an empty policy gets only what is added", "", {js}, "script-src 'self' 'sha256-js'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(served_policy(c.configured, c.sources), c.want) << c.what;
}
