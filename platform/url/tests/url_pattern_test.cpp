// The live address pattern as the access list compiles it, the shell's
// defaults, and what wildcards take.

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/url_pattern.hpp"

using platform::url::PatternPart;
using platform::url::Url;
using platform::url::UrlPattern;
using platform::url::UrlPatternInit;

namespace {

Url parse(std::string_view text) {
    auto parsed = Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return std::move(*parsed);
}

UrlPattern live_pattern() {
    auto compiled = UrlPattern::compile_remote("https://app.kelmora.trade/*");
    EXPECT_TRUE(compiled) << compiled.error().message;
    return std::move(*compiled);
}

TEST(UrlPattern, LiveAddressPatternComponents) {
    const auto pattern = live_pattern();
    const std::pair<PatternPart, const char*> expected[] = {
        {PatternPart::protocol, "https"}, {PatternPart::username, "*"},
        {PatternPart::password, "*"},     {PatternPart::hostname, "app.kelmora.trade"},
        {PatternPart::port, ""},          {PatternPart::pathname, "/*"},
        {PatternPart::search, "*"},       {PatternPart::hash, "*"},
    };
    for (const auto& [part, text] : expected)
        EXPECT_EQ(pattern.pattern(part), text) << static_cast<int>(part);
}

TEST(UrlPattern, LiveAddressPatternAdmitsTheLiveOriginOnly) {
    const auto pattern = live_pattern();
    for (const char* text : {
             "https://app.kelmora.trade/",
             "https://app.kelmora.trade",
             "https://app.kelmora.trade/orders/42?tab=open#row",
             "https://app.kelmora.trade/?",
             "https://app.kelmora.trade/#",
             "https://app.kelmora.trade:443/",
             "https://APP.Kelmora.Trade/x",
             "https://user:secret@app.kelmora.trade/",
         })
        EXPECT_TRUE(pattern.matches(parse(text))) << text;
    for (const char* text : {
             "http://app.kelmora.trade/",
             "https://app.kelmora.trade:8443/",
             "https://www.app.kelmora.trade/",
             "https://kelmora.trade/",
             "https://app.kelmora.trade./",
             "https://app.kelmora.trade@evil.example/",
             "kelmora://localhost/index.html",
             "about:blank",
             "blob:https://app.kelmora.trade/uuid",
             "data:text/html,x",
             "file:///app.kelmora.trade/",
             "wss://app.kelmora.trade/",
         })
        EXPECT_FALSE(pattern.matches(parse(text))) << text;
}

TEST(UrlPattern, ShellDefaults) {
    struct Case {
        std::optional<std::string> pathname, search, hash;
        const char *want_pathname, *want_search, *want_hash;
    };
    const Case cases[] = {
        {{}, {}, {}, "*", "*", "*"},    {"", "", "", "*", "*", "*"},        {"/", "q=1", "top", "*", "q=1", "top"},
        {"/*", {}, "", "/*", "*", "*"}, {"/app", "", {}, "/app", "*", "*"},
    };
    for (const auto& c : cases) {
        UrlPatternInit init;
        init[PatternPart::pathname] = c.pathname;
        init[PatternPart::search] = c.search;
        init[PatternPart::hash] = c.hash;
        const auto out = platform::url::with_shell_defaults(init);
        EXPECT_EQ(out[PatternPart::pathname], c.want_pathname);
        EXPECT_EQ(out[PatternPart::search], c.want_search);
        EXPECT_EQ(out[PatternPart::hash], c.want_hash);
        EXPECT_FALSE(out[PatternPart::hostname]);
    }
}

TEST(UrlPattern, ConstructorStringParts) {
    auto init = platform::url::parse_constructor_string("https://app.kelmora.trade/*");
    ASSERT_TRUE(init);
    EXPECT_EQ((*init)[PatternPart::protocol], "https");
    EXPECT_EQ((*init)[PatternPart::hostname], "app.kelmora.trade");
    EXPECT_EQ((*init)[PatternPart::port], "");
    EXPECT_EQ((*init)[PatternPart::pathname], "/*");
    for (auto part : {PatternPart::username, PatternPart::password, PatternPart::search, PatternPart::hash})
        EXPECT_FALSE((*init)[part]);

    auto full = platform::url::parse_constructor_string("https://u:1@[::1]:8443/a?b#c");
    ASSERT_TRUE(full);
    EXPECT_EQ((*full)[PatternPart::username], "u");
    EXPECT_EQ((*full)[PatternPart::password], "1"); // ":p" would read as a named group
    EXPECT_EQ((*full)[PatternPart::hostname], "[::1]");
    EXPECT_EQ((*full)[PatternPart::port], "8443");
    EXPECT_EQ((*full)[PatternPart::pathname], "/a");
    EXPECT_EQ((*full)[PatternPart::search], "b");
    EXPECT_EQ((*full)[PatternPart::hash], "c");
}

TEST(UrlPattern, WithoutTheShellRulesSearchAndHashMustBeAbsent) {
    // The standard alone leaves search and hash as "*" only when the string
    // stops before them; "/*" then matches any path.
    auto standard = UrlPattern::compile("https://app.kelmora.trade/*");
    ASSERT_TRUE(standard);
    EXPECT_TRUE(standard->matches(parse("https://app.kelmora.trade/a?b#c")));
    auto exact = UrlPattern::compile("https://app.kelmora.trade/app?#");
    ASSERT_TRUE(exact);
    EXPECT_TRUE(exact->matches(parse("https://app.kelmora.trade/app")));
    EXPECT_FALSE(exact->matches(parse("https://app.kelmora.trade/app?x")));
}

TEST(UrlPattern, WildcardsTakeWhatAGreedyExpressionWould) {
    auto pattern = UrlPattern::compile("https://*.example.com/*/x/*");
    ASSERT_TRUE(pattern) << pattern.error().message;
    auto result = pattern->exec(parse("https://a.b.example.com/p/x/q/x/r"));
    ASSERT_TRUE(result);
    const auto& host = (*result)[static_cast<std::size_t>(PatternPart::hostname)];
    ASSERT_EQ(host.groups.size(), 1u);
    EXPECT_EQ(host.groups[0].second, "a.b");
    const auto& path = (*result)[static_cast<std::size_t>(PatternPart::pathname)];
    ASSERT_EQ(path.groups.size(), 2u);
    EXPECT_EQ(path.groups[0], (std::pair<std::string, std::string>{"0", "p/x/q"}));
    EXPECT_EQ(path.groups[1], (std::pair<std::string, std::string>{"1", "r"}));
    EXPECT_FALSE(pattern->matches(parse("https://example.com/p/x/q")));
    EXPECT_FALSE(pattern->matches(parse("https://a.example.com/p/y/q")));
}

TEST(UrlPattern, IgnoreCaseFoldsAsciiLetters) {
    auto pattern = UrlPattern::compile("https://example.com/Docs/*", std::nullopt, {.ignore_case = true});
    ASSERT_TRUE(pattern);
    EXPECT_TRUE(pattern->matches(parse("https://example.com/DOCS/a")));
    auto exact = UrlPattern::compile("https://example.com/Docs/*");
    ASSERT_TRUE(exact);
    EXPECT_FALSE(exact->matches(parse("https://example.com/DOCS/a")));
}

TEST(UrlPattern, DefaultPortWrittenOutMatchesNoPort) {
    auto with_443 = UrlPattern::compile("https://example.com:443/*");
    ASSERT_TRUE(with_443);
    EXPECT_EQ(with_443->pattern(PatternPart::port), "");
    EXPECT_TRUE(with_443->matches(parse("https://example.com/")));
    // "file" has no default port, so a port stays as written.
    UrlPatternInit init;
    init[PatternPart::protocol] = "file";
    init[PatternPart::port] = "0";
    auto file = UrlPattern::compile(init);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->pattern(PatternPart::port), "0");
}

TEST(UrlPattern, RefusesWhatItCannotCompile) {
    for (const char* text : {"/relative/*", "app.kelmora.trade/*"})
        EXPECT_FALSE(UrlPattern::compile_remote(text)) << text;
    EXPECT_FALSE(UrlPattern::compile("https://exa mple.com/*"));
    EXPECT_FALSE(UrlPattern::compile("https://example.com:99999/"));
    auto relative = UrlPattern::compile("/docs/*", "https://example.com/base/");
    ASSERT_TRUE(relative);
    EXPECT_TRUE(relative->matches(parse("https://example.com/docs/a")));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fixed-text piece whose ".." removes its own first segment has nothing in
// front of it to climb into: an error, where it used to throw.
TEST(UrlPattern, PathPiecesThatClimbAboveTheirStartAreRefused) {
    for (const char* text : {"https://h/*a/..", "https://h/*a/../..", "https://h/*a/../b", "https://h/*x/../../-y",
                             "https://h/*x/../../_y", "https://h/*-a/../b", "https://h/*a/%2e%2e"}) {
        auto pattern = UrlPattern::compile(text);
        ASSERT_FALSE(pattern) << text << " compiled to " << pattern->pattern(PatternPart::pathname);
        EXPECT_NE(pattern.error().message.find("climbs above"), std::string::npos) << pattern.error().message;
    }
    const std::pair<const char*, const char*> kept[] = {
        {"https://h/*a/./b", "/*a/b"},
        {"https://h/*a/b/..", "/*a/"},
        {"https://h/*a/b/../c", "/*a/c"},
    };
    for (const auto& [text, pathname] : kept) {
        auto pattern = UrlPattern::compile(text);
        ASSERT_TRUE(pattern) << text << ": " << pattern.error().message;
        EXPECT_EQ(pattern->pattern(PatternPart::pathname), pathname) << text;
    }
    // The same rule holds for what is matched against a pattern.
    auto any = UrlPattern::compile("https://h/*");
    ASSERT_TRUE(any);
    UrlPatternInit input;
    input[PatternPart::protocol] = "https";
    input[PatternPart::hostname] = "h";
    input[PatternPart::pathname] = "a/..";
    EXPECT_FALSE(any->exec(input));
}

// A stray UTF-8 continuation byte is one character of its own; it once took
// the byte after it along, so "\\*" lost its backslash and became a wildcard.
TEST(UrlPattern, StrayBytesTakeNothingAfterThem) {
    auto escaped = UrlPattern::compile("https://h/\xA3\\*x");
    ASSERT_TRUE(escaped) << escaped.error().message;
    EXPECT_EQ(escaped->pattern(PatternPart::pathname), "/%EF%BF%BD\\*x");
    EXPECT_TRUE(escaped->matches(parse("https://h/%EF%BF%BD*x")));
    EXPECT_FALSE(escaped->matches(parse("https://h/%EF%BF%BDanything-x")));

    const std::pair<const char*, const char*> paths[] = {
        {"https://h/a\x80/*", "/a%EF%BF%BD/*"},
        {"https://h/\xE2\x82/\\*", "/%EF%BF%BD/\\*"}, // a cut-off sequence, then "/"
        {"https://h/\xFFx/*", "/%EF%BF%BDx/*"},
    };
    for (const auto& [text, pathname] : paths) {
        auto pattern = UrlPattern::compile(text);
        if (!pattern) {
            ADD_FAILURE() << text << ": " << pattern.error().message;
            continue;
        }
        EXPECT_EQ(pattern->pattern(PatternPart::pathname), pathname) << text;
    }
    // In the host, the byte no longer eats the "/" that ends it.
    auto host = platform::url::parse_constructor_string("https://h\xA3/*");
    ASSERT_TRUE(host);
    EXPECT_EQ((*host)[PatternPart::hostname], "h\xA3");
    EXPECT_EQ((*host)[PatternPart::pathname], "/*");
}

// Inputs a fuzzer found (tests/data/fuzz-findings, the "urlpattern-" ones): each gives a pattern or
// an error value, never an exception, as a constructor string and as the
// shell compiles a remote page's pattern.
TEST(UrlPattern, FuzzFindingsCompileOrFailAsValues) {
    const std::filesystem::path dir = std::filesystem::path(KELMORA_TESTDATA_DIR) / "fuzz-findings";
    std::size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.path().filename().string().starts_with("urlpattern-")) continue;
        const std::string text = read_file(entry.path());
        ++seen;
        EXPECT_NO_THROW({
            auto standard = UrlPattern::compile(text);
            auto remote = UrlPattern::compile_remote(text);
            if (standard) (void)standard->matches(parse("https://h/x"));
            if (remote) (void)remote->matches(parse("https://h/x"));
        }) << entry.path();
    }
    EXPECT_EQ(seen, 3u);
}

// Whatever the text, compiling gives a pattern or an error value.
TEST(UrlPattern, CompilingGeneratedTextNeverThrows) {
    const std::string_view alphabet[] = {"a", "/",    "*", "\\",   "\\*",  ".", "..", "%2e",      "-",       "_",
                                         ":", "?",    "#", "@",    "[",    "]", "{",  "}",        "(",       ")",
                                         "+", "\x80", "h", "\xA3", "\xFF", "0", " ",  "\xC3\xA9", "\xE2\x82"};
    const auto page = parse("https://h/a/b?c#d");
    std::mt19937 random(20261216);
    std::size_t compiled = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = random() % 4 == 0 ? "" : "https://h";
        for (auto n = random() % 10; n > 0; --n)
            text += alphabet[random() % std::size(alphabet)];
        try {
            auto pattern = UrlPattern::compile(text, "https://base.example/dir/");
            if (!pattern) continue;
            ++compiled;
            (void)pattern->matches(page);
        } catch (const std::exception& e) {
            FAIL() << "compiling \"" << text << "\" threw " << e.what();
        }
    }
    EXPECT_GT(compiled, 1000u);
}

} // namespace
