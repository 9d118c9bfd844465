/*
 * Tests notify::shorten. It trims Unicode White_Space from both ends and counts code points, with
 * each invalid UTF-8 byte or cut sequence counted as U+FFFD. When the count is over the limit, it
 * keeps limit − 1 scalars and appends an ellipsis. Because it counts code points and not
 * graphemes, a cut can split a flag, a skin-toned emoji or a joined family.
 */
#include <gtest/gtest.h>

#include "notify/notify.hpp"

namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Counts every byte that is not a continuation byte (10xxxxxx). For valid UTF-8 this is the number
// of code points, and each U+FFFD in the output counts as one.
std::size_t scalar_count(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

const std::string ellipsis = "\u2026";
const std::string flag = "\U0001F1E9\U0001F1EA";                         // two regional indicators
const std::string thumbs = "\U0001F44D\U0001F3FD";                       // emoji and skin tone
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // five scalars

TEST(Shorten, Table) {
    struct Case {
        std::string name;
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    // Example: "xy" plus 60 flags is 122 scalars. 119 are kept (2 + 116 + one regional indicator),
    // and the ellipsis makes 120. With a limit of 1 only the ellipsis is left; with 0 nothing is.
    const Case cases[] = {
        {"empty", "", 120, ""},
        {"short", "Order filled", 120, "Order filled"},
        {"exactly 120", repeat("a", 120), 120, repeat("a", 120)},
        {"121 becomes 119 and the ellipsis", repeat("a", 121), 120, repeat("a", 119) + ellipsis},
        {"exactly 400", repeat("b", 400), 400, repeat("b", 400)},
        {"401 becomes 399 and the ellipsis", repeat("b", 401), 400, repeat("b", 399) + ellipsis},
        {"counts scalars, not bytes", repeat("\u00e9", 120), 120, repeat("\u00e9", 120)},
        {"cuts between scalars", repeat("\u00e9", 121), 120, repeat("\u00e9", 119) + ellipsis},
        {"a flag counts as two", repeat(flag, 60), 120, repeat(flag, 60)},
        {"cut inside a flag", "xy" + repeat(flag, 60), 120, "xy" + repeat(flag, 58) + "\U0001F1E9" + ellipsis},
        {"cut inside a skin-toned emoji", repeat("y", 118) + thumbs + "z", 120,
         repeat("y", 118) + "\U0001F44D" + ellipsis},
        {"cut inside a joined family", repeat("w", 117) + family, 120,
         repeat("w", 117) + "\U0001F468\u200D" + ellipsis},
        {"spaces around are trimmed", "  abc  ", 120, "abc"},
        {"tabs and line breaks around are trimmed", "\t\n\r abc \r\n\t", 120, "abc"},
        {"unicode spaces around are trimmed", "\u00a0\u2003\u3000abc\u2028\u2029\u202f\u205f\u1680\u0085", 120, "abc"},
        {"space inside stays", "a  b\tc", 120, "a  b\tc"},
        {"only white space is empty", " \t\n\u00a0 ", 120, ""},
        {"not White_Space: zero-width space stays", "\u200babc\u200b", 120, "\u200babc\u200b"},
        {"not White_Space: byte order mark stays", "\ufeffabc", 120, "\ufeffabc"},
        {"trimmed before counting", "  " + repeat("c", 120) + "  ", 120, repeat("c", 120)},
        {"space before the cut stays", repeat("d", 118) + " e" + "fgh", 120, repeat("d", 118) + " " + ellipsis},
        {"invalid bytes count as U+FFFD",
         "a\xff"
         "b",
         120,
         "a\ufffd"
         "b"},
        {"truncated sequence is one U+FFFD", "a\xe2\x82", 120, "a\ufffd"},
        {"surrogate half is invalid", "\xed\xa0\x80", 120, "\ufffd\ufffd\ufffd"},
        {"limit one", "abc", 1, ellipsis},
        {"limit zero", "abc", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = notify::shorten(c.text, c.limit);
        EXPECT_EQ(out, c.expected);
        // Whatever the input, the output never exceeds the limit in scalars, ellipsis included.
        EXPECT_LE(scalar_count(out), c.limit);
    }
}

TEST(Shorten, LongTextIsExactlyTheLimit) {
    for (std::size_t limit : {notify::id_limit, notify::body_limit}) {
        // Each thumbs is two scalars, so the input is twice the limit and is always cut. The
        // result must then be exactly the limit, ending in the ellipsis.
        const auto out = notify::shorten(repeat(thumbs, limit), limit);
        EXPECT_EQ(scalar_count(out), limit);
        EXPECT_TRUE(out.ends_with(ellipsis));
    }
}

} // namespace
