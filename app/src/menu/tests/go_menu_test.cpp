/*
 * Tests the Go submenu: its items and both keys of each, its place in the standard bar and in
 * short bars, and the exact mapping from ids to actions and scripts. go() builds the submenu, and
 * a failed build counts as a test failure.
 */
#include "menu/go_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

namespace ps = platform::shell;

std::vector<std::string> texts(const ps::MenuBar& bar) {
    std::vector<std::string> out;
    for (const auto& submenu : bar.submenus)
        out.push_back(submenu.text);
    return out;
}

ps::Submenu go() {
    auto made = menu::go_submenu();
    EXPECT_TRUE(made) << made.error().message;
    return *made;
}

TEST(GoMenu, HoldsFourEnabledItemsWithTheirAcceleratorsAndTheBrowsersKeys) {
    const auto submenu = go();
    EXPECT_EQ(submenu.text, "Go");
    EXPECT_TRUE(submenu.enabled);
    const std::vector<ps::MenuEntry> expected{
        ps::MenuItem{"go-back", "Back", true, "CmdOrCtrl+[", {"Alt+Left"}, std::nullopt},
        ps::MenuItem{"go-forward", "Forward", true, "CmdOrCtrl+]", {"Alt+Right"}, std::nullopt},
        ps::MenuItem{"go-reload", "Reload this page", true, "CmdOrCtrl+R", {"F5"}, std::nullopt},
        ps::MenuItem{"go-home", "Home", true, "CmdOrCtrl+Shift+H", {"Alt+Home"}, std::nullopt},
    };
    EXPECT_EQ(submenu.entries, expected);
}

TEST(GoMenu, GoesBetweenViewAndWindowInTheStandardBar) {
    const platform::PackageInfo package{"Kelmora Trading", *platform::Version::parse("0.1.1"), "", "",
                                        "kelmora-desktop"};
    // This package's standard bar has six submenus, so Go lands at index 4, between View and
    // Window.
    const auto bar = menu::with_go(ps::standard_menu_bar(package), go());
    EXPECT_EQ(texts(bar),
              (std::vector<std::string>{"Kelmora Trading", "File", "Edit", "View", "Go", "Window", "Help"}));
    EXPECT_EQ(bar.submenus[4], go());
}

TEST(GoMenu, PositionIsBeforeTheLastTwoOrFirstInAShortBar) {
    // Pairs of submenu count and expected position: counts up to 2 give 0, larger ones give count
    // minus two, so 9 gives 7.
    const std::pair<std::size_t, std::size_t> table[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {6, 4}, {9, 7}};
    for (const auto& [count, position] : table)
        EXPECT_EQ(menu::go_position(count), position) << count;

    // Bars of zero to three plain submenus check that Go is inserted exactly once, at go_position,
    // in the short-bar cases.
    for (std::size_t count : {0u, 1u, 2u, 3u}) {
        ps::MenuBar bar;
        for (std::size_t i = 0; i < count; ++i)
            bar.submenus.push_back({std::to_string(i), true, {}});
        const auto with = menu::with_go(bar, go());
        ASSERT_EQ(with.submenus.size(), count + 1);
        EXPECT_EQ(with.submenus[menu::go_position(count)].text, "Go") << count;
    }
}

TEST(GoMenu, ItemsMapToTheirActionsAndScripts) {
    using menu::GoAction;
    // Matching is exact and case-sensitive: an empty id, "go-Back" and "7" all map to none with no
    // script; home has an action but no script.
    const std::tuple<std::string_view, GoAction, std::optional<std::string_view>> table[] = {
        {"go-back", GoAction::back, "history.back();"},
        {"go-forward", GoAction::forward, "history.forward();"},
        {"go-reload", GoAction::reload, "location.reload();"},
        {"go-home", GoAction::home, std::nullopt},
        {"", GoAction::none, std::nullopt},
        {"go-Back", GoAction::none, std::nullopt},
        {"7", GoAction::none, std::nullopt},
    };
    for (const auto& [id, action, script] : table) {
        EXPECT_EQ(menu::go_action(id), action) << id;
        EXPECT_EQ(menu::page_script(menu::go_action(id)), script) << id;
    }
}

} // namespace
