/*
 * Checks that percent_decode turns a percent sign and two hex digits of either case into one byte,
 * NUL and UTF-8 bytes included. Any other percent sign is kept as it is.
 */
#include "platform/assets/text.hpp"

#include <gtest/gtest.h>

using platform::assets::percent_decode;

TEST(PercentDecode, DecodesPairsOfHexDigitsOnly) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/offline%2Ejs", "/offline.js"},
        {"/offline%2ejs", "/offline.js"},
        {"%41%42", "AB"},
        {"%", "%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%%41", "%A"},
        {"a%2Fb", "a/b"},
        {"%E2%80%A6", "\xE2\x80\xA6"},
        {"%00", std::string(1, '\0')},
        {"100%", "100%"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(percent_decode(in), want) << in;
}
