#include "platform/single_instance/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace si = platform::single_instance;
using namespace std::string_literals;

namespace {
const std::string R = "\xEF\xBF\xBD"; // U+FFFD
}

TEST(Utf8, LossyConversionReplacesEachMaximalSubpart) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"nul\0inside"s, "nul\0inside"s},
        {"\xFF", R},
        {"\xFF\xFE", R + R},
        {"a\x80z", "a" + R + "z"},
        {"\xC3\x28", R + "("}, // lead byte without its continuation
        {"\xE2\x82", R},       // truncated three-byte sequence: one subpart
        {"\xE2\x82z", R + "z"},
        {"\xF0\x9F\x98", R}, // truncated four-byte sequence
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", R + "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", R + R},                      // overlong: C0 never starts a sequence
        {"\xE0\x80\xAF", R + R + R},              // overlong three-byte form
        {"\xED\xA0\x80", R + R + R},              // surrogate U+D800
        {"\xED\x9F\xBF", "\xED\x9F\xBF"},         // U+D7FF, just below the surrogates
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"}, // U+10FFFF
        {"\xF4\x90\x80\x80", R + R + R + R},      // above U+10FFFF
        {"\xF5\x80", R + R},
        {"\xE1\x80\xC3\xA9", R + "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(si::to_utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
        EXPECT_TRUE(si::is_utf8(si::to_utf8_lossy(c.in)));
        EXPECT_EQ(si::is_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
    }
}
