#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "bridge/bridge.hpp"

namespace {

std::size_t occurrences(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

TEST(EmbeddedScript, HoldsThePlaceholderOnceAsTheConfigValue) {
    const auto text = bridge::embedded_script();
    EXPECT_EQ(occurrences(text, "__KELMORA_CONFIG__"), 1u);
    EXPECT_NE(text.find("const config = __KELMORA_CONFIG__;"), std::string_view::npos);
    EXPECT_EQ(text.find('\0'), std::string_view::npos);
}

TEST(ConfigJson, IsCompactAndOrdered) {
    EXPECT_EQ(
        bridge::config_json("https://app.kelmora.trade/", "https://app.kelmora.trade", "default"),
        R"({"address":"https://app.kelmora.trade/","origin":"https://app.kelmora.trade","permission":"default"})");
    EXPECT_EQ(bridge::config_json("https://localhost:8443/", "https://localhost:8443", "granted"),
              R"({"address":"https://localhost:8443/","origin":"https://localhost:8443","permission":"granted"})");
}

TEST(ConfigJson, EscapesWhatItIsGiven) {
    EXPECT_EQ(bridge::config_json("a\"b", "c\\d", "e\nf"), R"({"address":"a\"b","origin":"c\\d","permission":"e\nf"})");
}

TEST(ScriptFor, PutsTheConfigurationInPlaceAndKeepsTheRest) {
    const std::string config = bridge::config_json("https://localhost:1/", "https://localhost:1", "denied");
    const std::string script = bridge::script_for("https://localhost:1/", "https://localhost:1", "denied");
    const auto text = bridge::embedded_script();
    const auto at = text.find("__KELMORA_CONFIG__");
    ASSERT_NE(at, std::string_view::npos);

    EXPECT_EQ(script.size(), text.size() - 18 + config.size());
    EXPECT_EQ(script.substr(0, at), text.substr(0, at));
    EXPECT_EQ(script.substr(at, config.size()), config);
    EXPECT_EQ(script.substr(at + config.size()), text.substr(at + 18));
    EXPECT_EQ(occurrences(script, "__KELMORA_CONFIG__"), 0u);
}

TEST(ScriptFor, DoesNotReplaceInsideTheInsertedConfiguration) {
    const std::string script = bridge::script_for("https://localhost:1/", "https://localhost:1", "__KELMORA_CONFIG__");
    EXPECT_EQ(occurrences(script, "__KELMORA_CONFIG__"), 1u);
    EXPECT_NE(script.find(R"("permission":"__KELMORA_CONFIG__"})"), std::string::npos);
}

} // namespace
