// The web-platform-tests URL Pattern data, for the patterns made of literal
// text and "*" wildcards: those must behave exactly as the data says. Every
// other pattern uses syntax this implementation refuses, and must be refused.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/url_pattern.hpp"
#include "wpt_json.hpp"

using platform::url::PatternPart;
using platform::url::Url;
using platform::url::UrlPattern;
using platform::url::UrlPatternInit;
using platform::url::UrlPatternOptions;

namespace {

// libidn2 follows IDNA2008, which refuses emoji that the URL Standard's
// UTS #46 processing admits (see url_conformance_test.cpp).
const std::map<std::string, std::string> idna2008_departures = {
    {R"(["http://\ud83d\udeb2.com/"])", "U+1F6B2 BICYCLE is DISALLOWED in IDNA2008"},
};

// Maps JSON field names to PatternPart, in PatternPart order. It is used to read part-by-part
// patterns and inputs, and to check the expected patterns and results.
const std::pair<const char*, PatternPart> part_names[] = {
    {"protocol", PatternPart::protocol}, {"username", PatternPart::username}, {"password", PatternPart::password},
    {"hostname", PatternPart::hostname}, {"port", PatternPart::port},         {"pathname", PatternPart::pathname},
    {"search", PatternPart::search},     {"hash", PatternPart::hash},
};

// ASCII letters, '$', '_' and any non-ASCII byte start a name. So ":id" counts as a named group,
// while ":8080" and "://" do not.
bool is_name_start(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '$' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Named groups, regular-expression groups, "{…}" groups and modifiers after
// a wildcard, read independently of the implementation.
bool uses_unsupported_syntax(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const char next = i + 1 < s.size() ? s[i + 1] : '\0';
        // A backslash makes the next character literal, so "\(" and "\:" are not flagged.
        if (c == '\\') {
            ++i;
            continue;
        }
        if (c == '(' || c == '{' || c == '}') return true;
        if (c == ':' && is_name_start(next)) return true;
        // A wildcard followed by '?', '+' or '*' is a modifier. "*?" is flagged, while "a*b" is
        // not.
        if (c == '*' && (next == '?' || next == '+' || next == '*')) return true;
    }
    return false;
}

bool case_uses_unsupported_syntax(const nlohmann::json& pattern) {
    // An empty argument list is the no-argument pattern and is always supported. For an object,
    // every string part is scanned except baseURL.
    if (pattern.empty()) return false;
    if (pattern[0].is_string()) return uses_unsupported_syntax(pattern[0].get<std::string>());
    for (const auto& [key, value] : pattern[0].items())
        if (key != "baseURL" && value.is_string() && uses_unsupported_syntax(value.get<std::string>())) return true;
    return false;
}

UrlPatternInit init_from(const nlohmann::json& object) {
    UrlPatternInit init;
    for (const auto& [name, part] : part_names)
        if (object.contains(name)) init[part] = object[name].get<std::string>();
    if (object.contains("baseURL")) init.base_url = object["baseURL"].get<std::string>();
    return init;
}

platform::Result<UrlPattern> compile_case(const nlohmann::json& pattern) {
    // The script API takes (input, base, options) or (input, options); three
    // arguments with the options in the middle is a caller's error there.
    if (pattern.size() == 3 && !pattern[1].is_string()) return platform::fail("options must come last");
    UrlPatternOptions options;
    std::optional<std::string> base;
    // After the first argument, a string is the base URL and an object holds the options; only
    // ignoreCase is read.
    for (std::size_t i = 1; i < pattern.size(); ++i) {
        if (pattern[i].is_string())
            base = pattern[i].get<std::string>();
        else if (pattern[i].is_object())
            options.ignore_case = pattern[i].value("ignoreCase", false);
    }
    // With no arguments, every part is missing and so compiles to "*".
    if (pattern.empty()) return UrlPattern::compile(UrlPatternInit{}, options);
    if (pattern[0].is_string())
        return UrlPattern::compile(pattern[0].get<std::string>(),
                                   base ? std::optional<std::string_view>(*base) : std::nullopt, options);
    // A base URL given next to a part-by-part pattern is refused, as the script API does.
    if (base) return platform::fail("a base URL comes inside a part-by-part pattern");
    return UrlPattern::compile(init_from(pattern[0]), options);
}

std::optional<platform::url::UrlPatternResult> exec_case(const UrlPattern& pattern, const nlohmann::json& inputs) {
    // Object inputs go through exec on a UrlPatternInit. A string input is parsed against an
    // optional base, and a base or input that fails to parse counts as no match.
    if (inputs[0].is_object()) return pattern.exec(init_from(inputs[0]));
    std::optional<Url> base;
    if (inputs.size() > 1) {
        auto parsed = Url::parse(inputs[1].get<std::string>());
        if (!parsed) return std::nullopt;
        base = std::move(*parsed);
    }
    auto url = Url::parse(inputs[0].get<std::string>(), base ? &*base : nullptr);
    if (!url) return std::nullopt;
    return pattern.exec(*url);
}

std::string check_case(const nlohmann::json& c) {
    auto pattern = compile_case(c["pattern"]);
    // An expected_obj of "error" means compilation must fail; nothing else about the case is
    // checked.
    if (c.value("expected_obj", nlohmann::json()) == "error") return pattern ? "compiled, expected an error" : "";
    if (!pattern) return "did not compile: " + pattern.error().message;
    std::string problems;
    for (const auto& [name, part] : part_names) {
        // The expected pattern comes from expected_obj, or else from exactly_empty_components,
        // which must compile to "". Parts that appear in neither are not checked.
        std::optional<std::string> want;
        if (c.contains("expected_obj") && c["expected_obj"].contains(name))
            want = c["expected_obj"][name];
        else if (c.contains("exactly_empty_components")) {
            for (const auto& e : c["exactly_empty_components"])
                if (e == name) want = "";
        }
        if (want && pattern->pattern(part) != *want)
            problems += std::string(" ") + name + " pattern \"" + pattern->pattern(part) + "\" want \"" + *want + "\";";
    }
    if (!c.contains("inputs") || c["inputs"].empty()) return problems;
    const auto& inputs = c["inputs"];
    const auto expected_match = c.value("expected_match", nlohmann::json());
    // exec is not run for an expected input error. The case passes only if it has the one
    // erroneous shape this file recognises: an object input with a separate base.
    if (expected_match == "error") {
        // A part-by-part input with a separate base URL is a caller's error.
        if (!(inputs[0].is_object() && inputs.size() > 1)) problems += " expected an error for the inputs;";
        return problems;
    }
    const auto result = exec_case(*pattern, inputs);
    // A null expected_match means the inputs must not match.
    if (expected_match.is_null()) return result ? problems + " matched, expected no match;" : problems;
    if (!result) return problems + " no match;";
    for (const auto& [name, part] : part_names) {
        if (!expected_match.contains(name)) continue;
        const auto& want = expected_match[name];
        const auto& got = (*result)[static_cast<std::size_t>(part)];
        if (got.input != want["input"].get<std::string>())
            problems += std::string(" ") + name + " input \"" + got.input + "\";";
        // Groups are compared as maps from name to text. An expected undefined group is written as
        // "<undefined>", so the got value would have to equal that text.
        std::map<std::string, std::string> want_groups, got_groups(got.groups.begin(), got.groups.end());
        for (const auto& [key, value] : want["groups"].items())
            want_groups[key] = value.is_null() ? "<undefined>" : value.get<std::string>();
        if (want_groups != got_groups) {
            problems += std::string(" ") + name + " groups {";
            for (const auto& [k, v] : got_groups)
                problems += k + ":\"" + v + "\" ";
            problems += "} want " + want["groups"].dump() + ";";
        }
    }
    return problems;
}

TEST(UrlPatternConformance, LiteralAndWildcardPatterns) {
    const auto data = wpt::load("urlpattern/urlpatterntestdata.json");
    std::size_t supported = 0, refused = 0;
    for (const auto& c : data) {
        const std::string label = c["pattern"].dump();
        if (case_uses_unsupported_syntax(c["pattern"])) {
            ++refused;
            EXPECT_FALSE(compile_case(c["pattern"])) << label << " compiled, but uses syntax that is not supported";
            continue;
        }
        ++supported;
        // The key is compact JSON with non-ASCII characters escaped, which is the form used in
        // idna2008_departures.
        if (idna2008_departures.contains(c["pattern"].dump(-1, ' ', true))) {
            EXPECT_NE(check_case(c), "") << label << " now passes; take it off the list";
            continue;
        }
        EXPECT_EQ(check_case(c), "") << label << " inputs " << c.value("inputs", nlohmann::json::array()).dump();
    }
    // These lower bounds fail the test if the data loads short or the syntax filter puts nearly
    // every case on one side.
    EXPECT_GT(supported, 100u);
    EXPECT_GT(refused, 100u);
}

// What the refusal says names the syntax, so a rule writer knows what to change.
TEST(UrlPatternConformance, RefusalNamesTheSyntax) {
    // Each pattern must be refused, and its error message must contain the paired words.
    const std::pair<const char*, const char*> cases[] = {
        {"https://example.com/:id", "named groups"},      {"https://example.com/(\\d+)", "regular-expression groups"},
        {"https://example.com/{a}?", "groups ('{...}')"}, {"https://example.com/*?", "modifiers"},
        {"https://example.com/a+", "unexpected '+'"},
    };
    for (const auto& [pattern, words] : cases) {
        auto compiled = UrlPattern::compile(pattern);
        ASSERT_FALSE(compiled) << pattern;
        EXPECT_NE(compiled.error().message.find(words), std::string::npos)
            << pattern << ": " << compiled.error().message;
    }
}

} // namespace
