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

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// A checked item: fails when the id is empty or the accelerator does not read.
Result<MenuItem> make_item(std::string id, std::string text, bool enabled, std::optional<std::string> accelerator);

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
// Screen), "Window" (Minimize, Zoom, Close Window) and "Help" (empty).
MenuBar standard_menu_bar(const PackageInfo& package);

// Called with the id of the program's item that was chosen.
using MenuEventHandler = std::function<void(const AppHandle&, std::string_view id)>;

} // namespace platform::shell
