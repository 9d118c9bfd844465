#pragma once
// The "Go" submenu: its items, where it goes in the menu bar, and what each
// item does. Pure; menu.cpp installs it and carries the actions out.
//
// Threads: any.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/result.hpp"
#include "platform/shell/menu.hpp"

namespace menu {

struct GoItem {
    std::string_view id;
    std::string_view text;
    std::string_view accelerator; // the one the menu shows
    // The key every browser on Linux gives the same move; it works too.
    std::string_view browser_key;
};

inline constexpr std::array<GoItem, 4> go_items{{
    {"go-back", "Back", "CmdOrCtrl+[", "Alt+Left"},
    {"go-forward", "Forward", "CmdOrCtrl+]", "Alt+Right"},
    {"go-reload", "Reload this page", "CmdOrCtrl+R", "F5"},
    {"go-home", "Home", "CmdOrCtrl+Shift+H", "Alt+Home"},
}};

// "Go", enabled, with the four items in order, each with both its keys;
// fails on an item that does not check out.
platform::Result<platform::shell::Submenu> go_submenu();

// Before the last two submenus; first when there are fewer than two.
std::size_t go_position(std::size_t submenu_count);

// `bar` with `go` inserted at go_position.
platform::shell::MenuBar with_go(platform::shell::MenuBar bar, platform::shell::Submenu go);

enum class GoAction {
    back,    // in the current window
    forward, // in the current window
    reload,  // in the current window
    home,    // the main window, at the live address
    none,    // any other item
};

GoAction go_action(std::string_view id);

// The script that back, forward and reload evaluate in the current window's
// page; none for home and none.
std::optional<std::string_view> page_script(GoAction action);

} // namespace menu
