/*
 * Tests where with_notifications_item puts the switch: after About, behind a separator, in the
 * standard bar's first submenu for both check states, with the other submenus unchanged; and in
 * bars with no submenus or an empty one.
 */
#include "menu/notifications_item.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "menu/go_menu.hpp"

namespace {

namespace ps = platform::shell;

// A fixed package record, so standard_menu_bar yields the same bar for each call in these tests.
const platform::PackageInfo package{"Kelmora Trading", *platform::Version::parse("0.1.1"), "", "", "kelmora-desktop"};

TEST(NotificationsItem, ACheckItemAfterAboutInASectionOfItsOwn) {
    for (const bool allowed : {true, false}) {
        const auto bar = menu::with_notifications_item(ps::standard_menu_bar(package), allowed);
        const auto standard = ps::standard_menu_bar(package);
        ASSERT_EQ(bar.submenus.size(), standard.submenus.size());
        auto expected = standard.submenus.front().entries;
        expected.insert(
            expected.begin() + 1,
            {ps::Separator{},
             ps::MenuItem{"notifications-allowed", "Allow Notifications", true, std::nullopt, {}, allowed}});
        EXPECT_EQ(bar.submenus.front().entries, expected) << allowed;
        // The other submenus stay as they were.
        for (std::size_t i = 1; i < bar.submenus.size(); ++i)
            EXPECT_EQ(bar.submenus[i], standard.submenus[i]) << i;
    }
}

TEST(NotificationsItem, OddBars) {
    EXPECT_EQ(menu::with_notifications_item(ps::MenuBar{}, true), ps::MenuBar{});
    // An empty first submenu gets the separator and then the item, so the item sits at index 1.
    const auto bar = menu::with_notifications_item(ps::MenuBar{{ps::Submenu{"Only", true, {}}}}, false);
    ASSERT_EQ(bar.submenus.front().entries.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ps::MenuItem>(bar.submenus.front().entries[1]));
}

// The switch's id must not be read as a Go item, or on_menu_event could act on it twice.
TEST(NotificationsItem, ItsIdIsNoGoItem) {
    EXPECT_EQ(menu::go_action(menu::notifications_id), menu::GoAction::none);
}

} // namespace
