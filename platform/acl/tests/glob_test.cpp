/*
 * Checks Glob against a table of pattern and label pairs. A pattern must cover the whole label,
 * letters compare case-sensitively, "*" takes any run including none, and "?" takes exactly one
 * character. A well-formed UTF-8 sequence counts as one character, while each ill-formed byte
 * counts as one on its own.
 */
#include "platform/acl/glob.hpp"

#include <gtest/gtest.h>

using platform::acl::Glob;

TEST(Glob, MatchesWholeLabelsWithStarAndQuestionMark) {
    struct Case {
        const char* pattern;
        const char* label;
        bool want;
    };
    for (const auto& c : {
             // "*a*a*a*b" against ten a's must be false after trying every split of the stars,
             // since no b ever appears. "m?in" matching the well-formed two-byte label shows "?"
             // covering both bytes, while the overlong and the truncated sequences need one "?"
             // per byte.
             Case{"main", "main", true},
             Case{"main", "Main", false},
             Case{"main", "main2", false},
             Case{"main", "xmain", false},
             Case{"main", "", false},
             Case{"", "", true},
             Case{"", "main", false},
             Case{"*", "", true},
             Case{"*", "extra-12", true},
             Case{"extra-*", "extra-1", true},
             Case{"extra-*", "extra-", true},
             Case{"extra-*", "Extra-1", false},
             Case{"extra-?", "extra-1", true},
             Case{"extra-?", "extra-12", false},
             Case{"?ain", "main", true},
             Case{"m*n", "main", true},
             Case{"m*n", "mai", false},
             Case{"a*b*c", "aXbYbZc", true},
             Case{"a*b*c", "aXbYc!", false},
             Case{"a**b", "ab", true},
             Case{"*a*a*a*b", "aaaaaaaaaa", false},
             Case{"m?in", "m\xC3\xA4in", true},
             // Ill-formed bytes, an overlong form among them, are one character each.
             Case{"m?in", "m\xC0\xA4in", false},
             Case{"m??in", "m\xC0\xA4in", true},
             Case{"??", "\xE2\x82", true},
             Case{"?", "\xE2\x82", false},
             Case{"*-1", "extra-1", true},
             Case{"*-1", "extra-11", false},
         })
        EXPECT_EQ(Glob(c.pattern).matches(c.label), c.want) << c.pattern << " vs " << c.label;
}
