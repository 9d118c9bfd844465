/*
 * Checks Settings::from_json: which JSON shapes are accepted, that every rejection reports
 * Stage::settings, and which defaults apply to keys that are left out.
 */
#include "platform/updater/settings.hpp"

#include <gtest/gtest.h>

namespace platform::updater {
namespace {

using nlohmann::json;

// A full entry keeps its endpoints, key and flag as given, while downgrades stay refused and
// insecure transport stays off because their keys are absent.
TEST(Settings, TheProgramsOwnEntry) {
    auto s = Settings::from_json(json{{"endpoints", {"https://updates.example/latest.json"}},
                                      {"pubkey", "cHVia2V5"},
                                      {"requireSignedVersion", true}});
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->endpoints, std::vector<std::string>{"https://updates.example/latest.json"});
    EXPECT_EQ(s->pubkey, "cHVia2V5");
    EXPECT_TRUE(s->require_signed_version);
    EXPECT_EQ(s->downgrades, Downgrades::refused);
    EXPECT_FALSE(s->insecure_transport);
}

TEST(Settings, Table) {
    const json key = "cHVia2V5";
    struct Case {
        const char* name;
        json value;
        bool valid;
    };
    const Case cases[] = {
        {"not an object", json::array(), false},
        {"no endpoints (caught when the updater is made)", {{"pubkey", key}}, true},
        {"endpoints not an array", {{"endpoints", "https://u.example"}, {"pubkey", key}}, false},
        {"endpoint not a string", {{"endpoints", {1}}, {"pubkey", key}}, false},
        {"no pubkey", {{"endpoints", {"https://u.example"}}}, false},
        {"pubkey not a string", {{"endpoints", {"https://u.example"}}, {"pubkey", 5}}, false},
        {"several endpoints", {{"endpoints", {"https://a.example", "HTTPS://b.example"}}, {"pubkey", key}}, true},
        {"http endpoint", {{"endpoints", {"http://u.example/latest.json"}}, {"pubkey", key}}, false},
        {"http endpoint allowed",
         {{"endpoints", {"http://u.example/latest.json"}},
          {"pubkey", key},
          {"dangerousInsecureTransportProtocol", true}},
         true},
        {"another scheme even so",
         {{"endpoints", {"ftp://u.example/latest.json"}},
          {"pubkey", key},
          {"dangerousInsecureTransportProtocol", true}},
         false},
        {"requireSignedVersion not a boolean",
         {{"endpoints", {"https://u.example"}}, {"pubkey", key}, {"requireSignedVersion", "true"}},
         false},
        {"allowDowngrades", {{"endpoints", {"https://u.example"}}, {"pubkey", key}, {"allowDowngrades", true}}, true},
        {"invalid certificates",
         {{"endpoints", {"https://u.example"}}, {"pubkey", key}, {"dangerousAcceptInvalidCerts", true}},
         false},
        {"invalid host names",
         {{"endpoints", {"https://u.example"}}, {"pubkey", key}, {"dangerousAcceptInvalidHostnames", true}},
         false},
        {"checks left on",
         {{"endpoints", {"https://u.example"}}, {"pubkey", key}, {"dangerousAcceptInvalidCerts", false}},
         true},
        {"windows settings ignored",
         {{"endpoints", {"https://u.example"}}, {"pubkey", key}, {"windows", {{"installMode", "x"}}}},
         true},
    };
    for (const auto& c : cases) {
        auto s = Settings::from_json(c.value);
        // On a failure, the error message is added to the test output to show why the case was
        // refused.
        EXPECT_EQ(s.has_value(), c.valid) << c.name << (s ? "" : ": " + s.error().message);
        if (!s) {
            // Every refused case, whatever the field, must fail at the settings stage rather than
            // at a later one.
            EXPECT_EQ(s.error().stage, Stage::settings) << c.name;
        }
    }
}

// Even a one-character pubkey is accepted. An entry without requireSignedVersion or
// allowDowngrades gets signed versions required and downgrades refused.
TEST(Settings, DefaultsWhenUnset) {
    auto s = Settings::from_json(json{{"endpoints", {"https://u.example"}}, {"pubkey", "k"}});
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->require_signed_version);
    EXPECT_EQ(s->downgrades, Downgrades::refused);
}

} // namespace
} // namespace platform::updater
