/*
 * Checks Version against JSON example lists from the test-data directory: which strings parse, the
 * precedence order between them, and round trips through to_string.
 */
#include "platform/semver.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using platform::Version;

namespace {

nlohmann::json load(const char* name) {
    std::ifstream in(std::string(KELMORA_TESTDATA_DIR) + "/semver/" + name);
    return nlohmann::json::parse(in);
}

// A parse failure is recorded as a test failure, and a default Version is returned so the
// comparison that follows can still run.
Version v(const std::string& text) {
    auto parsed = Version::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Version{});
}

} // namespace

TEST(Semver, AcceptsEveryValidExampleAndRejectsEveryInvalidOne) {
    auto data = load("semver-examples.json");
    for (const auto& text : data["valid"]) {
        auto s = text.get<std::string>();
        // Valid by the grammar, but beyond 64 bits: refused on purpose.
        if (s.find("99999999999999999999999") != std::string::npos) {
            EXPECT_FALSE(Version::parse(s));
            continue;
        }
        EXPECT_TRUE(Version::parse(s)) << s;
    }
    for (const auto& text : data["spec_valid_examples"])
        EXPECT_TRUE(Version::parse(text.get<std::string>())) << text;
    for (const auto& text : data["invalid"]) {
        auto s = text.get<std::string>();
        EXPECT_FALSE(Version::parse(s)) << s;
    }
    for (const auto& text : data["spec_invalid_examples"])
        EXPECT_FALSE(Version::parse(text.get<std::string>()));
}

TEST(Semver, PrecedenceFollowsTheOrderedLists) {
    auto data = load("semver-examples.json");
    for (const auto& chain : data["spec_precedence_chains_strictly_ascending"])
        for (std::size_t i = 1; i < chain.size(); ++i)
            EXPECT_LT(v(chain[i - 1]), v(chain[i])) << chain[i - 1] << " < " << chain[i];
    const auto& sorted = data["sorted_ascending"];
    // Neighbours in the sorted list may tie, hence <=, and pairs touching an oversized number are
    // skipped because v() would fail on them.
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        auto text = sorted[i].get<std::string>();
        if (text.find("99999999999999999999999") != std::string::npos) continue; // beyond 64 bits
        auto prev = sorted[i - 1].get<std::string>();
        if (prev.find("99999999999999999999999") != std::string::npos) continue;
        EXPECT_LE(v(prev), v(text)) << prev << " <= " << text;
    }
    for (const auto& pair : data["equal_precedence_pairs"]) {
        EXPECT_EQ(v(pair[0]), v(pair[1]));
        // These pairs must rank equal, yet identical must tell them apart field by field.
        EXPECT_FALSE(v(pair[0]).identical(v(pair[1])));
    }
}

TEST(Semver, StrictComparisonsFromNodeSemver) {
    for (const auto& c : load("comparisons.json")) {
        // Entries marked loose are skipped; for each of the rest, "greater" must compare above
        // "lesser".
        if (c["loose"].get<bool>()) continue; // loose syntax is not Semantic Versioning
        EXPECT_GT(v(c["greater"]), v(c["lesser"])) << c;
    }
}

TEST(Semver, RoundTripsItsText) {
    for (const char* text : {"0.1.1", "1.0.0-alpha.1", "1.2.3-rc.1+build.5", "10.20.30+meta"})
        EXPECT_EQ(v(text).to_string(), text);
    EXPECT_FALSE(Version::parse("v0.1.1"));
    // 18446744073709551616 is 2^64, one past the uint64_t maximum, so it fails while
    // 18446744073709551615 parses.
    EXPECT_FALSE(Version::parse("18446744073709551616.0.0"));
    EXPECT_TRUE(Version::parse("18446744073709551615.0.0"));
}
