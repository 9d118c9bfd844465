/*
 * Checks notify::keep_href against a table. The kept hrefs begin with one slash and hold no
 * backslash. Empty, relative, space-led, scheme, "//" and "/\" forms are dropped, and so are forms
 * with a tab or line break inside, as is no href at all.
 */
#include <gtest/gtest.h>

#include "notify/href.hpp"

TEST(KeepHref, Table) {
    struct Case {
        std::optional<std::string> href;
        bool kept;
    };
    const Case cases[] = {
        {"/", true},
        {"/orders/7", true},
        {"/orders?id=7&side=buy#fill", true},
        {"/a/../b", true},
        {"/%2F%2Fexample.com", true},
        {"/caf\u00e9", true},
        {"/ trailing space ", true},
        {std::nullopt, false},
        {"", false},
        {"orders/7", false},
        {"./orders", false},
        {" /orders", false},
        {"//example.com/x", false},
        {"///example.com", false},
        {"/\\example.com", false},
        {"/orders\\7", false},
        {"\\\\example.com", false},
        {"https://example.com/x", false},
        {"javascript:alert(1)", false},
        // Address parsing drops tabs and line breaks, which would turn these into "//host".
        {"/\t/example.com", false},
        {"/\n/example.com", false},
        {"/\r/example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.href.value_or("(none)"));
        // A kept href must come back byte for byte: "/a/../b" and the percent-encoded slashes are
        // not normalized or decoded.
        const auto kept = notify::keep_href(c.href);
        if (c.kept)
            EXPECT_EQ(kept, c.href);
        else
            EXPECT_EQ(kept, std::nullopt);
    }
}
