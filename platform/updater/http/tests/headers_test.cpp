/*
 * Table cases pin how header values and lines are read: which Content-Length values count as a
 * length, when a default header is added, and which header and status lines parse.
 */
#include "platform/updater/http/headers.hpp"

#include <gtest/gtest.h>

namespace platform::updater::http {
namespace {

TEST(Headers, ContentLengthIsAPlainDecimalNumber) {
    struct Case {
        Headers headers;
        std::optional<std::uint64_t> expected;
    };
    // Only plain decimal digits that fit in uint64, trimmed of spaces, count. One past the
    // maximum, a sign, hex and trailing letters all give no length. Repeated headers must agree,
    // and the name is matched without regard to case.
    const Case cases[] = {
        {{}, std::nullopt},
        {{{"Content-Length", "0"}}, 0},
        {{{"content-length", " 1234 "}}, 1234},
        {{{"Content-Length", "18446744073709551615"}}, 18446744073709551615u},
        {{{"Content-Length", "18446744073709551616"}}, std::nullopt},
        {{{"Content-Length", "-1"}}, std::nullopt},
        {{{"Content-Length", "+5"}}, std::nullopt},
        {{{"Content-Length", "12abc"}}, std::nullopt},
        {{{"Content-Length", "0x10"}}, std::nullopt},
        {{{"Content-Length", ""}}, std::nullopt},
        {{{"Content-Length", "7"}, {"Content-Length", "7"}}, 7},
        {{{"Content-Length", "7"}, {"Content-Length", "8"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The first header's value labels a failing case; an empty list shows "(none)".
        SCOPED_TRACE(c.headers.empty() ? "(none)" : c.headers.front().value);
        EXPECT_EQ(content_length(c.headers), c.expected);
    }
}

TEST(Headers, DefaultIsAddedOnlyWhenNoHeaderOfThatNameIsThere) {
    EXPECT_EQ(with_default({}, "Accept", "application/json"), (Headers{{"Accept", "application/json"}}));
    // The name check ignores case, so an existing "accept" keeps the default out. A default is
    // appended after the headers already there.
    const Headers own{{"accept", "text/plain"}};
    EXPECT_EQ(with_default(own, "Accept", "application/json"), own);
    const Headers other{{"X-Trace", "1"}};
    EXPECT_EQ(with_default(other, "Accept", "*/*"), (Headers{{"X-Trace", "1"}, {"Accept", "*/*"}}));
}

TEST(Headers, LinesAndStatusLines) {
    EXPECT_EQ(parse_header_line("Location: /next\r\n"), (Header{"Location", "/next"}));
    EXPECT_EQ(parse_header_line("X-Empty:\r\n"), (Header{"X-Empty", ""}));
    EXPECT_EQ(parse_header_line("Date: Mon, 01 Jan 2024 10:00:00 GMT\r\n"),
              (Header{"Date", "Mon, 01 Jan 2024 10:00:00 GMT"}));
    // A line without a colon, or with an empty name, is not a header. The value loses its line end
    // and leading space.
    EXPECT_EQ(parse_header_line("no colon here\r\n"), std::nullopt);
    EXPECT_EQ(parse_header_line(": value\r\n"), std::nullopt);

    EXPECT_EQ(parse_status_line("HTTP/1.1 204 No Content\r\n"), 204);
    EXPECT_EQ(parse_status_line("HTTP/1.0 404\r\n"), 404);
    EXPECT_EQ(parse_status_line("HTTP/2 200\r\n"), 200);
    EXPECT_EQ(parse_status_line("HTTP/1.1 2x0 Odd\r\n"), std::nullopt);
    EXPECT_EQ(parse_status_line("Content-Type: text/plain\r\n"), std::nullopt);
}

} // namespace
} // namespace platform::updater::http
