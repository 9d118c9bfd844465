// Window labels and addresses, restart commands, menu items and the standard bar.

#include <gtest/gtest.h>

#include "core/restart.hpp"
#include "core/window_rules.hpp"
#include "platform/shell/menu.hpp"

namespace platform::shell {
namespace {

// Valid labels use ASCII letters, digits and the marks -, /, : and _; a dot, hash, space, newline,
// non-ASCII letter or empty label is refused.
TEST(WindowLabel, LettersDigitsAndFourMarks) {
    for (const char* ok : {"main", "extra-1", "a/b:c_d", "X9"})
        EXPECT_TRUE(core::valid_label(ok)) << ok;
    for (const char* bad : {"", "main window", "ö", "a.b", "a\nb", "a#b"})
        EXPECT_FALSE(core::valid_label(bad)) << bad;
}

TEST(WindowUrl, AssetPathsLiveUnderTheAssetOriginAndOutsideUrlsStayAsTheyAre) {
    struct Case {
        WindowUrl url;
        const char* address;
    };
    // index.html, with or without a leading slash, and the empty path all map to the origin root;
    // other asset paths keep their place under the origin, and sub/index.html keeps its name;
    // outside addresses stay as given.
    const Case cases[] = {
        {WindowUrl::app("index.html"), "kelmora://localhost/"},
        {WindowUrl::app("/index.html"), "kelmora://localhost/"},
        {WindowUrl::app(""), "kelmora://localhost/"},
        {WindowUrl::app("offline.js"), "kelmora://localhost/offline.js"},
        {WindowUrl::app("/sub/page.html"), "kelmora://localhost/sub/page.html"},
        {WindowUrl::app("sub/index.html"), "kelmora://localhost/sub/index.html"},
        {WindowUrl::external("https://app.example/x?y"), "https://app.example/x?y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::first_address(c.url), c.address) << c.url.value;
}

TEST(WindowUrl, TheProviderGetsWhatFollowsTheAssetOrigin) {
    struct Case {
        const char* uri;
        const char* path;
    };
    const Case cases[] = {
        {"kelmora://localhost/", "/"},
        {"kelmora://localhost", ""},
        {"kelmora://localhost/offline.js?v=2", "/offline.js?v=2"},
        {"kelmora://localhost/a%2Eb", "/a%2Eb"},
        {"kelmora://localhost?x", "?x"},
        {"kelmora://localhost:8080/x", ":8080/x"},
        {"kelmora://elsewhere/x", ""},
        {"kelmora://localhostile/x", ""},
        {"https://localhost/x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::provider_path(c.uri), c.path) << c.uri;
}

TEST(Restart, StartsTheExecutableTheBundleNamesAndNothingElse) {
    const Bundle bundle{"/Apps/K.app", "trade.k", "kelmora-desktop", "0.1.1"};
    // The target is the bundle path, then /Contents/MacOS/, then the executable name.
    EXPECT_EQ(core::restart_target(bundle), "/Apps/K.app/Contents/MacOS/kelmora-desktop");
    // An unreadable Info.plist or one without a plain executable name fails
    // the restart: the running executable may be the one an update removed.
    EXPECT_EQ(core::restart_target(std::nullopt), std::nullopt);
    // An empty name, one with path parts, and the names . and .. are each refused.
    for (const char* executable : {"", "../../../bin/sh", "..", "."}) {
        Bundle odd = bundle;
        odd.executable = executable;
        EXPECT_EQ(core::restart_target(odd), std::nullopt) << executable;
    }
}

TEST(Restart, KeepsTheArgumentsButTheFirst) {
    using namespace std::string_literals;
    // Arguments are split at NUL bytes: the trailing NUL ends the last one, and two NULs in a row
    // keep an empty argument, giving four.
    const auto args = core::split_cmdline("/old/path\0-x\0\0last\0"s);
    EXPECT_EQ(args, (std::vector<std::string>{"/old/path", "-x", "", "last"}));
    // Only the first argument is replaced by the new executable; the rest are passed on unchanged.
    EXPECT_EQ(core::restart_argv("/new/exe", args), (std::vector<std::string>{"/new/exe", "-x", "", "last"}));
    EXPECT_EQ(core::restart_argv("/new/exe", {"/old"}), (std::vector<std::string>{"/new/exe"}));
    // With no old arguments at all, the new executable still stands alone as argv.
    EXPECT_EQ(core::restart_argv("/new/exe", {}), (std::vector<std::string>{"/new/exe"}));
    // Empty text gives no arguments, not one empty argument.
    EXPECT_EQ(core::split_cmdline(""), (std::vector<std::string>{}));
}

TEST(MenuItem, NeedsAnIdAndReadableAccelerators) {
    auto back = make_item("go-back", "Back", true, "CmdOrCtrl+[");
    ASSERT_TRUE(back);
    // A plain item has no extra accelerators and no check mark (nullopt).
    EXPECT_EQ(*back, (MenuItem{"go-back", "Back", true, "CmdOrCtrl+[", {}, std::nullopt}));
    auto both = make_item("go-back", "Back", true, "CmdOrCtrl+[", {"Alt+Left", "Alt+KP_Left"});
    // One unreadable extra accelerator refuses the whole item, and the error names it; Alt+Left
    // and F5 are read.
    ASSERT_FALSE(both);
    EXPECT_NE(both.error().message.find("KP_Left"), std::string::npos);
    both = make_item("go-back", "Back", true, "CmdOrCtrl+[", {"Alt+Left", "F5"});
    ASSERT_TRUE(both);
    EXPECT_EQ(both->more_accelerators, (std::vector<std::string>{"Alt+Left", "F5"}));
    EXPECT_TRUE(make_item("x", "X", false, std::nullopt));
    // An item without an id is refused.
    EXPECT_FALSE(make_item("", "X", true, std::nullopt));
    // A misspelled modifier is refused, and the error names the item's id.
    auto bad = make_item("go-home", "Home", true, "CmdOrCtrl+Shft+H");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("go-home"), std::string::npos);
}

TEST(MenuItem, ACheckItemCarriesItsMarkAndNoKeys) {
    auto check = make_check_item("switch", "Switch", true);
    ASSERT_TRUE(check);
    // A check item has no accelerators and carries the mark it was given.
    EXPECT_EQ(*check, (MenuItem{"switch", "Switch", true, std::nullopt, {}, true}));
    EXPECT_EQ(make_check_item("switch", "Switch", false)->checked, false);
    EXPECT_FALSE(make_check_item("", "Switch", true));
    EXPECT_EQ(make_item("plain", "Plain", true, std::nullopt)->checked, std::nullopt);
}

TEST(StandardMenuBar, SixSubmenusOfPlatformItems) {
    PackageInfo package{"Kelmora Trading", *Version::parse("0.1.1"), "", "", "kelmora-desktop"};
    // The first submenu takes its title from the package's name.
    const MenuBar bar = standard_menu_bar(package);
    std::vector<std::string> titles;
    for (const auto& s : bar.submenus)
        titles.push_back(s.text);
    EXPECT_EQ(titles, (std::vector<std::string>{"Kelmora Trading", "File", "Edit", "View", "Window", "Help"}));

    using enum PlatformItem;
    const Separator line;
    EXPECT_EQ(bar.submenus[0].entries,
              (std::vector<MenuEntry>{about, line, services, line, hide, hide_others, line, quit}));
    EXPECT_EQ(bar.submenus[1].entries, (std::vector<MenuEntry>{close_window}));
    EXPECT_EQ(bar.submenus[2].entries, (std::vector<MenuEntry>{undo, redo, line, cut, copy, paste, select_all}));
    EXPECT_EQ(bar.submenus[3].entries, (std::vector<MenuEntry>{fullscreen}));
    EXPECT_EQ(bar.submenus[4].entries, (std::vector<MenuEntry>{minimize, zoom, line, close_window}));
    // The Help submenu is present but has no entries.
    EXPECT_TRUE(bar.submenus[5].entries.empty());
}

} // namespace
} // namespace platform::shell
