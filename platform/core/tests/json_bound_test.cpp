/*
 * Tests parse_bounded_json with a depth limit of 4: values nested deeper are dropped and flagged,
 * and text that is not JSON is told apart from text that is merely too deep.
 */
#include "platform/json_bound.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

std::string nested(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

TEST(BoundedJson, DropsWhatNestsTooDeepAndTellsItApartFromWhatIsNotJson) {
    struct Case {
        std::string text;
        bool json_text;
        bool too_deep;
        const char* kept; // the value read, when it is JSON
    };
    // nested(5) keeps four arrays and loses the fifth. In the object case "b" starts at depth 2,
    // so three of its four arrays survive while "a" and "c" stay. The deep case ends in a stray
    // ',' and must still be rejected, and empty text and a 0xFF byte inside a string are not JSON
    // either.
    const Case cases[] = {
        {nested(4), true, false, "[[[[]]]]"},
        {nested(5), true, true, "[[[[]]]]"},
        {R"({"a":1,"b":)" + nested(4) + R"(,"c":2})", true, true, R"({"a":1,"b":[[[]]],"c":2})"},
        {R"([1,)" + nested(4) + R"(,3])", true, true, "[1,[[[]]],3]"},
        {R"({"a":{"b":{"c":{}}}})", true, false, R"({"a":{"b":{"c":{}}}})"},
        {R"({"a":{"b":{"c":{"d":{}}}}})", true, true, R"({"a":{"b":{"c":{}}}})"},
        // Read to the end even where dropped: a broken tail is still not JSON.
        {"[" + nested(100000) + ",", false, true, nullptr},
        {"", false, false, nullptr},
        {"{\"a\":\"\xff\"}", false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        const auto read = platform::parse_bounded_json(c.text, 4);
        EXPECT_EQ(!read.value.is_discarded(), c.json_text);
        if (c.json_text) {
            // too_deep and the kept value are checked only for text that is JSON.
            EXPECT_EQ(read.too_deep, c.too_deep);
            EXPECT_EQ(read.value, json::parse(c.kept));
        }
    }
}

} // namespace
