#pragma once
// The application menu: a bar of submenus holding the program's own items
// (reported by id to the menu-event listeners) and platform items, which act
// by themselves and report nothing.
//
// Threads: the values here are plain data, made on any thread. Installing a
// bar (AppHandle::set_menu) happens on the main thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/context.hpp"
#include "platform/result.hpp"

namespace platform::shell {

class AppHandle;

// Items the platform carries out itself. On Linux, services, hide_others and
// show_all have no counterpart and are left out of the bar; hide minimises
// every window of the program.
enum class PlatformItem {
    about,
    services,
    hide,
    hide_others,
    show_all,
    quit,
    close_window,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    fullscreen,
    minimize,
    zoom,
};

struct Separator {
    friend bool operator==(const Separator&, const Separator&) = default;
};

struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    // In the shell's accelerator format: modifiers and one key joined by "+",
    // e.g. "CmdOrCtrl+Shift+H", "CmdOrCtrl+[" (CmdOrCtrl is Control on Linux).
    std::optional<std::string> accelerator;
    // Further keys in the same format that choose the item as well; the menu
    // shows only `accelerator`.
    std::vector<std::string> more_accelerators;
    // Set for a check item: whether it shows its mark. Choosing it reports
    // the id and changes no mark; AppHandle::set_checked does.
    std::optional<bool> checked;

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// A checked item: fails when the id is empty or an accelerator does not read.
Result<MenuItem> make_item(std::string id, std::string text, bool enabled, std::optional<std::string> accelerator,
                           std::vector<std::string> more_accelerators = {});

// A check item, enabled, without keys; fails when the id is empty.
Result<MenuItem> make_check_item(std::string id, std::string text, bool checked);

using MenuEntry = std::variant<MenuItem, PlatformItem, Separator>;

struct Submenu {
    std::string text;
    bool enabled = true; // a disabled submenu shows its items disabled
    std::vector<MenuEntry> entries;

    friend bool operator==(const Submenu&, const Submenu&) = default;
};

struct MenuBar {
    std::vector<Submenu> submenus;

    friend bool operator==(const MenuBar&, const MenuBar&) = default;
};

// The platform's standard bar: the application menu (titled with the package
// name: About, Services, Hide, Hide Others, Quit), "File" (Close
// Window), "Edit" (Undo, Redo, Cut, Copy, Paste, Select All), "View" (Full
// Screen), "Window" (Minimize, Zoom, Close Window) and "Help" (empty). A
// submenu with nothing to show on this platform, as "Help", is left out of
// the bar on screen; it keeps its place in the bar's data.
MenuBar standard_menu_bar(const PackageInfo& package);

// Called with the id of the program's item that was chosen.
using MenuEventHandler = std::function<void(const AppHandle&, std::string_view id)>;

// Called as a submenu of the bar opens, before it shows, so that check items
// can show what holds now (AppHandle::set_checked).
using MenuOpeningHandler = std::function<void(const AppHandle&)>;

} // namespace platform::shell
