/*
 * Tests the helpers that turn an update endpoint template into a URL. They percent-encode the
 * running version and replace {{...}} placeholders, whether written plainly or as upper-case
 * percent escapes. They also give the target built into the binary and the ordered platform keys
 * used to pick a manifest entry.
 */
#include "platform/updater/endpoint.hpp"

#include <gtest/gtest.h>

namespace platform::updater {
namespace {

// Parses a case's version; if it does not parse, it records a failure and falls back to Version{},
// so one bad case does not abort the rest.
Version version(std::string_view text) {
    auto v = Version::parse(text);
    EXPECT_TRUE(v) << text;
    return v.value_or(Version{});
}

// Plus signs, control bytes, DEL and non-ASCII bytes are escaped with upper-case hex, while the
// listed punctuation and a lone % pass through unchanged.
TEST(Endpoint, VersionPercentEncoding) {
    struct Case {
        std::string text, encoded;
    };
    const Case cases[] = {
        {"0.1.1", "0.1.1"},
        {"1.0.0+build.5", "1.0.0%2Bbuild.5"},
        {"1.0.0-rc.1+a+b", "1.0.0-rc.1%2Ba%2Bb"},
        {std::string("a\x01\x1f\x7f", 4), "a%01%1F%7F"},
        {"\xc3\xa9", "%C3%A9"},
        {"~!*'()/?=&:", "~!*'()/?=&:"},
        {"%", "%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_encode_version(c.text), c.encoded) << c.text;
}

// A placeholder may appear more than once, and the version is encoded wherever it lands. Partial
// placeholders, lower-case escapes and unknown names are left exactly as written.
TEST(Endpoint, PlaceholdersInBothForms) {
    const Target mac{"darwin", "x86_64", "app"};
    struct Case {
        std::string endpoint, running, expected;
    };
    const Case cases[] = {
        {"https://u.example/latest.json", "0.1.1", "https://u.example/latest.json"},
        {"https://u.example/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}", "0.1.1",
         "https://u.example/darwin/x86_64/app/0.1.1"},
        {"https://u.example/"
         "%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D&b=%7B%7Bbundle_type%7D%7D",
         "0.1.1", "https://u.example/darwin-x86_64?v=0.1.1&b=app"},
        {"https://u.example/{{current_version}}?again={{current_version}}", "1.0.0+build.5",
         "https://u.example/1.0.0%2Bbuild.5?again=1.0.0%2Bbuild.5"},
        {"https://u.example/%7B%7Bcurrent_version%7D%7D", "1.0.0+build.5", "https://u.example/1.0.0%2Bbuild.5"},
        // Only whole placeholders are replaced; lower-case escapes are not the encoded form.
        {"https://u.example/{{target}/%7b%7btarget%7d%7d/{{unknown}}", "0.1.1",
         "https://u.example/{{target}/%7b%7btarget%7d%7d/{{unknown}}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fill_endpoint(c.endpoint, version(c.running), mac), c.expected) << c.endpoint;
}

TEST(Endpoint, LinuxBuildTarget) {
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(build_target(), (Target{"linux", "x86_64", "app"}));
    EXPECT_EQ(fill_endpoint("https://u.example/{{target}}-{{arch}}-{{bundle_type}}", version("0.1.1"), build_target()),
              "https://u.example/linux-x86_64-app");
#else
    // Other builds skip instead of passing, so the report shows the check did not run.
    GTEST_SKIP() << "built for another target";
#endif
}

// The most specific key, with the bundle type, comes first; the key without it is the fallback.
TEST(Endpoint, PlatformKeysBestFirst) {
    EXPECT_EQ(platform_keys({"darwin", "x86_64", "app"}),
              (std::vector<std::string>{"darwin-x86_64-app", "darwin-x86_64"}));
    EXPECT_EQ(platform_keys({"linux", "x86_64", "app"}),
              (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
}

} // namespace
} // namespace platform::updater
