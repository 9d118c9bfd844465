/*
 * Tests argument extraction. Each required_text case passes a payload with key "id" for command
 * "notify" and expects either the text or the whole error message. The cases cover absent keys,
 * case-sensitive lookup, non-object payloads, every wrong JSON type and bytes payloads. The
 * remaining tests cover optional_text's treatment of absence and null, and reading several keys in
 * order until one fails.
 */
#include "platform/command_args.hpp"

#include <gtest/gtest.h>

using namespace platform::command_args;
using nlohmann::json;

TEST(RequiredText, TakesTextOrSaysWhyNot) {
    struct Case {
        Payload payload;
        std::string want; // the text, or the whole error
        bool ok;
    };
    // Every error starts with this prefix, built from the key and command passed to required_text.
    const std::string prefix = "invalid args `id` for command `notify`: ";
    // An empty string is accepted; "ID" misses because lookup is case sensitive; array and null
    // payloads hold no keys, so they read as missing; null under "id" is a type error, not a
    // missing key.
    const std::vector<Case> cases{
        {json{{"id", "a-1"}}, "a-1", true},
        {json{{"id", ""}}, "", true},
        {json{{"id", "x"}, {"extra", 5}}, "x", true},
        {json::object(), prefix + "command notify missing required key id", false},
        {json{{"ID", "x"}}, prefix + "command notify missing required key id", false},
        {json::array({"x"}), prefix + "command notify missing required key id", false},
        {json(nullptr), prefix + "command notify missing required key id", false},
        {json{{"id", nullptr}}, prefix + "invalid type: null, expected a string", false},
        {json{{"id", 5}}, prefix + "invalid type: integer `5`, expected a string", false},
        {json{{"id", -5}}, prefix + "invalid type: integer `-5`, expected a string", false},
        {json{{"id", 1.5}}, prefix + "invalid type: floating point `1.5`, expected a string", false},
        {json{{"id", true}}, prefix + "invalid type: boolean `true`, expected a string", false},
        {json{{"id", json::array()}}, prefix + "invalid type: array, expected a string", false},
        {json{{"id", json::object()}}, prefix + "invalid type: object, expected a string", false},
        {Bytes{"raw"}, prefix + "command notify expected a value for key id but the IPC call used a bytes payload",
         false},
    };
    for (const auto& c : cases) {
        const auto got = required_text(c.payload, "notify", "id");
        ASSERT_EQ(got.has_value(), c.ok) << c.want;
        // On success the text is compared, on failure the whole message.
        EXPECT_EQ(c.ok ? *got : got.error().message, c.want);
    }
}

TEST(OptionalText, AbsenceAndNullAreNothing) {
    const std::string prefix = "invalid args `href` for command `notify`: ";
    EXPECT_EQ(optional_text(json{{"href", "/a"}}, "notify", "href").value(), "/a");
    // Absent key and null both give nullopt; the empty Bytes payload below still fails, so its
    // emptiness does not matter.
    EXPECT_EQ(optional_text(json::object(), "notify", "href").value(), std::nullopt);
    EXPECT_EQ(optional_text(json{{"href", nullptr}}, "notify", "href").value(), std::nullopt);
    EXPECT_EQ(optional_text(json{{"href", 5}}, "notify", "href").error().message,
              prefix + "invalid type: integer `5`, expected a string");
    EXPECT_EQ(optional_text(Bytes{}, "notify", "href").error().message,
              prefix + "command notify expected a value for key href but the IPC call used a bytes payload");
}

TEST(RequiredText, TheFirstKeyThatFailsEndsTheCommand) {
    // "id" is a number and "title" is missing: only "id" is reported.
    const Payload payload = json{{"id", 7}, {"body", "b"}};
    std::string error;
    // Keys are read in order and the first failure ends the command, so title's missing key is
    // never reached.
    for (const char* key : {"id", "title", "body"}) {
        auto value = required_text(payload, "notify", key);
        if (!value) {
            error = value.error().message;
            break;
        }
    }
    EXPECT_EQ(error, "invalid args `id` for command `notify`: invalid type: integer `7`, expected a string");
}
