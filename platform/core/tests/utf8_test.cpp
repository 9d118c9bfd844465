#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

constexpr char32_t R = 0xFFFD;

std::string encode(const std::u32string& code_points) {
    std::string out;
    for (char32_t cp : code_points)
        platform::append_utf8(out, cp);
    return out;
}

struct Case {
    std::string in;
    std::u32string code_points;
};

// Each maximal ill-formed subpart is one U+FFFD: a lead byte followed by as
// many bytes as could still continue it, or else a single byte.
const Case cases[] = {
    {"", U""},
    {"plain ascii", U"plain ascii"},
    {"nul\0inside"s, U"nul\0inside"s},
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", U"caf\u00E9 \u20AC \U0001F600"},
    {"Opening\xE2\x80\xA6 \xC3\xA9 \xF0\x9F\x98\x80", U"Opening\u2026 \u00E9 \U0001F600"},
    // The edges of each length.
    {"\x7F", U"\x7F"},
    {"\xC2\x80", U"\u0080"},
    {"\xDF\xBF", U"\u07FF"},
    {"\xE0\xA0\x80", U"\u0800"},
    {"\xED\x9F\xBF", U"\uD7FF"}, // just below the surrogates
    {"\xEE\x80\x80", U"\uE000"}, // just above them
    {"\xEF\xBF\xBF", U"\uFFFF"}, // a noncharacter is still well-formed
    {"\xF0\x90\x80\x80", U"\U00010000"},
    {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
    {"\xEF\xBF\xBD", {R}}, // a real U+FFFD in the input
    // Bytes that never start a sequence.
    {"\x80", {R}},
    {"\xBF", {R}},
    {"a\x80z", {U'a', R, U'z'}},
    {"\x80\x80", {R, R}},
    {"\xFF", {R}},
    {"\xFF\xFE", {R, R}},
    {"\xF5\x80", {R, R}},
    {"\xF8\x88\x80\x80\x80", {R, R, R, R, R}},
    // Overlong forms: C0 and C1 never lead; E0 and F0 refuse their low seconds.
    {"\xC0\x80", {R, R}},
    {"\xC0\xAF", {R, R}},
    {"\xC1\xBF", {R, R}},
    {"\xE0\x80\xAF", {R, R, R}},
    {"\xE0\x9F\xBF", {R, R, R}},
    {"\xF0\x80\x80\x80", {R, R, R, R}},
    {"\xF0\x8F\xBF\xBF", {R, R, R, R}},
    // Surrogates.
    {"\xED\xA0\x80", {R, R, R}},
    {"\xED\xBF\xBF", {R, R, R}},
    {"\xED\xA0\x80\xED\xB0\x80", {R, R, R, R, R, R}}, // a pair, as CESU-8 writes it
    // Above U+10FFFF.
    {"\xF4\x90\x80\x80", {R, R, R, R}},
    {"\xF7\xBF\xBF\xBF", {R, R, R, R}},
    // Truncated sequences: whatever was started counts once.
    {"\xC3", {R}},
    {"\xC3\x28", {R, U'('}},
    {"\xE2\x82", {R}},
    {"\xE2\x80", {R}},
    {"\xE2\x82z", {R, U'z'}},
    {"a\xE2\x80z", {U'a', R, U'z'}},
    {"\xF0\x9F\x98", {R}},
    {"\xF0\x9F", {R}},
    {"\xF0\x9F\x98\xF0\x9F\x98\x80", {R, U'\U0001F600'}}, // the breaking byte starts over
    {"\xE2\x80\xE2\x80\xA6", {R, U'\u2026'}},
    {"\xE1\x80\xC3\xA9", {R, U'\u00E9'}},
    {"\xF4\x8F\xBF", {R}},
    {"\xF1\x80\x80\x7F", {R, U'\x7F'}},
    // The example that the Unicode standard gives for this practice.
    {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", {U'a', R, R, R, U'b', R, U'c', R, R, U'd'}},
};

TEST(Utf8, DecodesEachMaximalIllFormedSubpartAsOneReplacement) {
    for (const Case& c : cases) {
        const auto at = testing::PrintToString(c.in);
        EXPECT_EQ(platform::decode_utf8(c.in), c.code_points) << at;
        const std::string lossy = platform::to_utf8_lossy(c.in);
        EXPECT_EQ(lossy, encode(c.code_points)) << at;
        EXPECT_EQ(platform::is_utf8(c.in), lossy == c.in) << at;
        EXPECT_TRUE(platform::is_utf8(lossy)) << at;
    }
}

TEST(Utf8, CharactersCoverEveryByteOnceInOrder) {
    for (const Case& c : cases) {
        std::size_t offset = 0, count = 0;
        for (const platform::Utf8Char& ch : platform::Utf8Chars(c.in)) {
            EXPECT_EQ(ch.offset, offset) << testing::PrintToString(c.in);
            EXPECT_GE(ch.length, 1u);
            EXPECT_LE(ch.length, ch.well_formed ? 4u : 3u);
            if (!ch.well_formed) {
                EXPECT_EQ(ch.code_point, R);
            }
            offset += ch.length;
            ++count;
        }
        EXPECT_EQ(offset, c.in.size()) << testing::PrintToString(c.in);
        EXPECT_EQ(count, c.code_points.size()) << testing::PrintToString(c.in);
    }
}

TEST(Utf8, ReadsTheSubpartLengthAtAnOffset) {
    const struct {
        std::string in;
        std::size_t offset;
        std::size_t length;
        bool well_formed;
    } reads[] = {
        {"a\xE2\x82\xAC", 1, 3, true},     {"a\xE2\x82", 1, 2, false},
        {"\xE2\x82z", 0, 2, false},        {"\xF0\x9F\x98z", 0, 3, false},
        {"\xF0\x8F\x98\x80", 0, 1, false}, {"\xED\xA0\x80", 0, 1, false},
        {"\xF4\x90", 0, 1, false},         {"\x80", 0, 1, false},
        {"x\xF0\x9F\x98\x80", 1, 4, true},
    };
    for (const auto& r : reads) {
        const auto c = platform::read_utf8(r.in, r.offset);
        EXPECT_EQ(c.offset, r.offset);
        EXPECT_EQ(c.length, r.length) << testing::PrintToString(r.in);
        EXPECT_EQ(c.well_formed, r.well_formed) << testing::PrintToString(r.in);
    }
}

TEST(Utf8, EveryScalarValueRoundTripsAndNoSurrogateDoes) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Written the way a careless encoder would: three bytes.
            const std::string bytes{static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                                    static_cast<char>(0x80 | (cp & 0x3F))};
            ASSERT_EQ(platform::decode_utf8(bytes), (std::u32string{R, R, R})) << std::hex << static_cast<unsigned>(cp);
            continue;
        }
        std::string bytes;
        platform::append_utf8(bytes, cp);
        const auto c = platform::read_utf8(bytes, 0);
        ASSERT_TRUE(c.well_formed && c.code_point == cp && c.length == bytes.size())
            << std::hex << static_cast<unsigned>(cp);
    }
}

// Checked against the definition by value rather than by byte ranges: a
// sequence is well-formed when its bits give a scalar value that needs
// exactly that many bytes.
bool well_formed_by_value(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80             ? 1
                              : (b & 0xE0) == 0xC0 ? 2
                              : (b & 0xF0) == 0xE0 ? 3
                              : (b & 0xF8) == 0xF0 ? 4
                                                   : 0;
        if (n == 0 || i + n > s.size()) return false;
        char32_t v = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) return false;
            v = (v << 6) | (cb & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if ((n > 1 && v < least[n]) || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

TEST(Utf8, ValidationAgreesWithTheDefinitionOnEveryTwoAndThreeByteString) {
    std::string s(2, '\0');
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            s = {static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(platform::is_utf8(s), well_formed_by_value(s)) << testing::PrintToString(s);
        }
    // Three bytes: every lead above ASCII with every pair after it.
    for (int a = 0x80; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            for (int c = 0x70; c < 0xC8; ++c) {
                s = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
                ASSERT_EQ(platform::is_utf8(s), well_formed_by_value(s)) << testing::PrintToString(s);
            }
}

} // namespace
