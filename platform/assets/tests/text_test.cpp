#include "platform/assets/text.hpp"

#include <gtest/gtest.h>

using platform::assets::percent_decode;
using platform::assets::utf8_lossy;

namespace {
const std::string fffd = "\xEF\xBF\xBD";
}

TEST(Utf8Lossy, KeepsValidTextAndReplacesEachMaximalBadSequenceOnce) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain ascii", "plain ascii"},
        {"Opening\xE2\x80\xA6 \xC3\xA9 \xF0\x9F\x98\x80", "Opening\xE2\x80\xA6 \xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\x80z", "a" + fffd + "z"},                    // lone continuation byte
        {"a\xE2\x80z", "a" + fffd + "z"},                // truncated sequence counts once
        {"\xE2\x80", fffd},                              // truncated at the end
        {"\xC0\x80", fffd + fffd},                       // overlong form
        {"\xED\xA0\x80", fffd + fffd + fffd},            // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // above U+10FFFF
        {"\xFF", fffd},
        {"\xE2\x80\xE2\x80\xA6", fffd + "\xE2\x80\xA6"}, // the breaking byte starts over
        {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(utf8_lossy(in), want) << in;
}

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
