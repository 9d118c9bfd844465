/*
 * Checks is_update, which decides whether a published version should replace the running one,
 * against a table of version pairs and again with downgrades allowed.
 */
#include "platform/updater/newer.hpp"

#include <gtest/gtest.h>

namespace platform::updater {
namespace {

// A parse failure is recorded, but the case still runs with a default Version, so one bad string
// does not stop the rest of the table.
Version v(std::string_view text) {
    auto parsed = Version::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Version{});
}

TEST(Newer, OnlyAStrictlyGreaterVersionIsAnUpdate) {
    struct Case {
        const char* published;
        const char* running;
        bool update;
    };
    // Numeric fields compare as numbers ("0.10.0" is above "0.9.0"), a pre-release sorts below its
    // release, and pre-release identifiers follow semantic-version precedence.
    const Case cases[] = {
        {"0.1.2", "0.1.1", true},
        {"0.1.1", "0.1.1", false},
        {"0.1.0", "0.1.1", false},
        {"0.0.9", "0.1.1", false},
        {"1.0.0", "0.99.99", true},
        {"0.2.0", "0.1.99", true},
        {"0.10.0", "0.9.0", true},
        {"0.2.0-beta.1", "0.1.1", true},
        {"0.2.0-beta.1", "0.2.0", false},
        {"0.2.0", "0.2.0-beta.1", true},
        {"1.0.0-alpha.1", "1.0.0-alpha", true},
        {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
        {"1.0.0-beta", "1.0.0-alpha.beta", true},
        {"1.0.0-beta.11", "1.0.0-beta.2", true},
        {"1.0.0-rc.1", "1.0.0-beta.11", true},
        {"1.0.0-alpha", "1.0.0-alpha.1", false},
        // Build metadata takes no part: a version is never newer than itself.
        {"0.1.1+build.2", "0.1.1", false},
        {"0.1.1", "0.1.1+build.2", false},
        {"0.1.1+b", "0.1.1+a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_update(v(c.published), v(c.running)), c.update) << c.published << " over " << c.running;
}

// With Downgrades::allowed, a lower version counts as an update as well as a higher one, but an
// equal version still does not.
TEST(Newer, DowngradesWhenAllowed) {
    EXPECT_TRUE(is_update(v("0.1.0"), v("0.1.1"), Downgrades::allowed));
    EXPECT_TRUE(is_update(v("0.1.2"), v("0.1.1"), Downgrades::allowed));
    EXPECT_FALSE(is_update(v("0.1.1"), v("0.1.1"), Downgrades::allowed));
}

} // namespace
} // namespace platform::updater
