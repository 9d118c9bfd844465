#include "platform/bundle.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(Bundle, FoundOnlyAboveContentsMacOS) {
    EXPECT_EQ(platform::bundle_of("/Applications/K.app/Contents/MacOS/k"), fs::path("/Applications/K.app"));
    EXPECT_FALSE(platform::bundle_of("/usr/bin/k"));
    EXPECT_FALSE(platform::bundle_of("/x/Contents/bin/k"));
    EXPECT_FALSE(platform::bundle_of("/x/MacOS/k"));
}

TEST(Bundle, ReadsTopLevelStringsOfThePropertyList) {
    auto dir = fs::path(testing::TempDir()) / "plist-test";
    fs::create_directories(dir);
    std::ofstream(dir / "Info.plist") << R"(<?xml version="1.0"?>
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key>
  <string>a.b-c</string>
  <key>LSUIElement</key><true/>
  <key>CFBundleName</key><string>K &amp; Co</string>
</dict></plist>)";
    auto entries = platform::read_plist_strings(dir / "Info.plist");
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->at("CFBundleIdentifier"), "a.b-c");
    EXPECT_EQ(entries->at("CFBundleName"), "K & Co");
    EXPECT_FALSE(entries->contains("LSUIElement"));
    EXPECT_FALSE(platform::read_plist_strings(dir / "missing.plist"));
}

TEST(Bundle, ATestExecutableHasNoBundle) {
    EXPECT_FALSE(platform::main_bundle());
}
