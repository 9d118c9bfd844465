/*
 * Tests finding an application bundle from an executable path, and reading the top-level string
 * entries of a property list, both from a file and from text.
 */
#include "platform/bundle.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

// A bundle is found only when the path runs through Contents/MacOS, and it is the directory above
// Contents. Either directory alone, as in "/x/Contents/bin/k" or "/x/MacOS/k", gives none.
TEST(Bundle, FoundOnlyAboveContentsMacOS) {
    EXPECT_EQ(platform::bundle_of("/Applications/K.app/Contents/MacOS/k"), fs::path("/Applications/K.app"));
    EXPECT_FALSE(platform::bundle_of("/usr/bin/k"));
    EXPECT_FALSE(platform::bundle_of("/x/Contents/bin/k"));
    EXPECT_FALSE(platform::bundle_of("/x/MacOS/k"));
}

// Only string values are kept, with XML entities decoded so "&amp;" reads as "&". A boolean such
// as LSUIElement is left out, and a missing file is an error.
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

// Only the outermost dictionary's own keys count: one of the same name
// inside a nested dictionary or array is part of that value.
TEST(Bundle, PropertyListKeysOfNestedValuesAreNotTopLevelKeys) {
    const auto top = [](std::string_view entries) {
        return "<plist><dict>" + std::string(entries) + "</dict></plist>";
    };
    struct Case {
        std::string text;
        const char* identifier; // none when absent
    };
    // A key inside a nested dict or array never counts, even several levels down. Empty dicts,
    // integers and booleans are skipped. A commented-out pair is ignored, and whitespace may sit
    // between a key and its value. Of two equal keys the first wins, and a string carrying an
    // attribute is passed over, so the later plain string is read.
    const Case cases[] = {
        {top("<key>A</key><dict><key>ID</key><string>evil</string></dict><key>ID</key><string>good</string>"), "good"},
        {top("<key>A</key><dict><key>ID</key><string>evil</string></dict>"), nullptr},
        {top("<key>A</key><array><dict><key>ID</key><string>evil</string></dict><string>x</string></array>"
             "<key>ID</key><string>good</string>"),
         "good"},
        {top("<key>A</key><dict><key>B</key><dict><key>ID</key><string>evil</string></dict></dict>"
             "<key>ID</key><string>good</string>"),
         "good"},
        {top("<key>A</key><dict/><key>B</key><integer>5</integer><key>C</key><false/>"
             "<key>ID</key><string>good</string>"),
         "good"},
        {top("<!-- <key>ID</key><string>evil</string> --><key>ID</key>\n  <string>good</string>"), "good"},
        {top("<key>ID</key><string>first</string><key>ID</key><string>second</string>"), "first"},
        {top("<key>ID</key><string xml:space=\"preserve\">attributed</string><key>ID</key><string>good</string>"),
         "good"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto entries = platform::parse_plist_strings(c.text);
        ASSERT_TRUE(entries) << entries.error().message;
        // "A" always holds a dict, array or other non-string value, so it must never appear among
        // the entries.
        EXPECT_EQ(entries->contains("A"), false);
        if (c.identifier)
            EXPECT_EQ(entries->at("ID"), c.identifier);
        else
            EXPECT_FALSE(entries->contains("ID"));
    }
}

// Each text is incomplete or unbalanced: no top-level dict, a cut-off element, a string without a
// key, a key without a value, an unclosed nested container or comment, a closing tag naming
// another element, or markup inside a string or integer. Each must fail as a whole rather than
// return the entries read before the break.
TEST(Bundle, APropertyListThatDoesNotReadIsAnError) {
    const char* cases[] = {
        "",
        "<plist></plist>",
        "<plist><dict><key>ID</key><string>cut",
        "<plist><dict><key>ID</key><string>good</string>",
        "<plist><dict><string>no key</string></dict></plist>",
        "<plist><dict><key>ID</key></dict></plist>",
        "<plist><dict><key>A</key><dict><key>B</key><string>x</string></plist>",
        "<plist><dict><key>A</key><array></dict></plist>",
        "<plist><dict><!-- unclosed </dict></plist>",
        // A closing tag that names another container, or markup in a
        // value's text, must not end the nested value early.
        "<plist><dict><key>A</key><dict></d'><key>ID</key><string>evil</string></dict>",
        "<plist><dict><key>A</key><array></dict><key>ID</key><string>evil</string></dict>",
        "<plist><dict><key>A</key><string>x<dict></string><key>ID</key><string>evil</string></dict>",
        "<plist><dict><key>A</key><integer><dict></integer><key>ID</key><string>evil</string></dict>",
    };
    for (const char* text : cases)
        EXPECT_FALSE(platform::parse_plist_strings(text)) << text;
}

// Inputs a fuzzer found (tests/data/fuzz-findings, the "plist-" ones).
TEST(Bundle, FuzzFindingsReadTheTopLevelKeyOnly) {
    // The fixture must give exactly one entry, its top-level identifier "good".
    auto entries = platform::read_plist_strings(fs::path(KELMORA_TESTDATA_DIR) / "fuzz-findings/plist-nested.xml");
    ASSERT_TRUE(entries) << entries.error().message;
    EXPECT_EQ(entries->at("CFBundleIdentifier"), "good");
    EXPECT_EQ(entries->size(), 1u);
}

TEST(Bundle, ATestExecutableHasNoBundle) {
    // The test binary does not run from inside a bundle, so none is found for it.
    EXPECT_FALSE(platform::main_bundle());
}
