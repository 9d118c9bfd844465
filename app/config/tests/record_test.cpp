#include "config/record.hpp"

#include "config/live_origin.hpp"

#include <gtest/gtest.h>

TEST(ConfigRecord, CarriesTheProductIdentityAndSettings) {
    const auto r = config::record();
    EXPECT_EQ(r.product_name, "Kelmora Trading");
    EXPECT_EQ(r.version, config::version);
    EXPECT_EQ(r.identifier, config::identifier);
    EXPECT_EQ(r.frontend_dir, "../offline");
    EXPECT_EQ(r.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                 "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(r.content_security_policy,
              "default-src 'self'; img-src 'self'; style-src 'self'; connect-src 'self' ipc: "
              "http://ipc.localhost " +
                  config::live_origin(config::live_address).value() + " http://localhost:*");
}

TEST(ConfigRecord, UpdaterSettingsHaveTheirJsonTypes) {
    const auto r = config::record();
    ASSERT_EQ(r.plugins.size(), 1u);
    const auto& updater = r.plugins.at("updater");
    ASSERT_TRUE(updater.is_object());
    EXPECT_EQ(updater.size(), 3u);
    ASSERT_TRUE(updater["endpoints"].is_array());
    EXPECT_EQ(updater["endpoints"], nlohmann::json::array({std::string(config::update_endpoint)}));
    EXPECT_TRUE(updater["requireSignedVersion"].is_boolean());
    EXPECT_EQ(updater["requireSignedVersion"], true);
    ASSERT_TRUE(updater["pubkey"].is_string());
    EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
}

TEST(PackageInfo, ParsesTheVersion) {
    auto info = config::package_info();
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->name, "Kelmora Trading");
    EXPECT_EQ(info->version.to_string(), config::version);
    EXPECT_EQ(info->authors, "");
    EXPECT_EQ(info->description, "The Kelmora Trading desktop app");
    EXPECT_EQ(info->package_name, "kelmora-desktop");
}

TEST(DefaultWindowIcon, Is32By32Rgba) {
    const auto icon = config::default_window_icon();
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // The corners are transparent, the middle of the dark square is opaque.
    EXPECT_EQ(icon.rgba[3], 0);
    EXPECT_EQ(icon.rgba[(16 * 32 + 4) * 4 + 3], 255);
}

TEST(ProductDefaults, AreTheShippedValues) {
    if (config::live_address != "https://app.kelmora.trade") GTEST_SKIP() << "a test build with its own constants";
    EXPECT_EQ(config::identifier, "trade.kelmora.desktop");
    EXPECT_EQ(config::version, "0.1.1");
    EXPECT_EQ(config::update_endpoint, "https://updates.kelmora.trade/latest.json");
    EXPECT_TRUE(config::extra_ca_file.empty());
}
