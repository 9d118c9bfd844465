#include <gtest/gtest.h>

#include <string>

#include "bridge/json_text.hpp"

namespace {

struct Case {
    std::string name;
    std::string text;
    std::string json;
};

class JsonString : public testing::TestWithParam<Case> {};

TEST_P(JsonString, EscapesExactly) {
    EXPECT_EQ(bridge::json_string(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonString,
    testing::Values(Case{"empty", "", R"("")"}, Case{"plain", "abc", R"("abc")"}, Case{"quote", "a\"b", R"("a\"b")"},
                    Case{"backslash", "a\\b", R"("a\\b")"}, Case{"solidus_kept", "/a/b", R"("/a/b")"},
                    Case{"short_escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
                    Case{"nul", std::string("a\0b", 3), R"("a\u0000b")"},
                    Case{"other_controls_lower_hex", "\x01\x0b\x1b\x1f", R"("\u0001\u000b\u001b\u001f")"},
                    Case{"space_and_del_kept", " \x7f", "\" \x7f\""},
                    Case{"non_ascii_kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x88",
                         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x88\""},
                    Case{"line_and_paragraph_separators_kept", "\xe2\x80\xa8\xe2\x80\xa9",
                         "\"\xe2\x80\xa8\xe2\x80\xa9\""},
                    Case{"script_end_tag_kept", "</script>", R"("</script>")"},
                    // Broken UTF-8 must not swallow the closing quotation mark.
                    Case{"truncated_sequence_at_end", "a\xe2\x82", "\"a\xef\xbf\xbd\""},
                    Case{"lone_continuation_byte", "\x80x", "\"\xef\xbf\xbdx\""},
                    Case{"lead_byte_before_quote", "\xe2\"", "\"\xef\xbf\xbd\\\"\""}),
    [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

} // namespace
