#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bridge/press.hpp"

namespace {

struct Case {
    std::string name;
    notify::Pressed press;
    std::string script;
};

class PressScript : public testing::TestWithParam<Case> {};

TEST_P(PressScript, IsExact) {
    EXPECT_EQ(bridge::press_script(GetParam().press), GetParam().script);
}

constexpr std::string_view prefix = "window.__kelmoraDesktop && window.__kelmoraDesktop.pressed(";

std::string call(std::string_view arguments) {
    return std::string(prefix) + std::string(arguments) + ");";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PressScript,
    testing::Values(
        Case{"with_href", {"order-1", "/orders/1"}, call(R"("order-1", "/orders/1")")},
        Case{"without_href", {"order-1", std::nullopt}, call(R"("order-1", null)")},
        Case{"empty_href_is_text", {"x", ""}, call(R"("x", "")")},
        Case{"empty_id", {"", std::nullopt}, call(R"("", null)")},
        Case{"quote_backslash_line_break", {"a\"b\\c\nd", "/p?q=\"x\"\\"}, call(R"("a\"b\\c\nd", "/p?q=\"x\"\\")")},
        Case{"script_breaking_attempt", {"\");alert(1);//", std::nullopt}, call(R"("\");alert(1);//", null)")},
        Case{"controls", {"\t\x01", "\r"}, call(R"("\t\u0001", "\r")")},
        Case{"non_ascii_and_separators",
             {"caf\xc3\xa9\xe2\x80\xa8", "/\xe2\x80\xa9"},
             call("\"caf\xc3\xa9\xe2\x80\xa8\", \"/\xe2\x80\xa9\"")},
        Case{"cut_id_with_ellipsis", {"abc\xe2\x80\xa6", std::nullopt}, call("\"abc\xe2\x80\xa6\", null")}),
    [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

TEST(PressScript, PrefixIsFiftyNineCharacters) {
    EXPECT_EQ(prefix.size(), 59u);
}

} // namespace
