#include "platform/shell/menu.hpp"

#include "core/accelerator.hpp"
#include "core/app_state.hpp"

namespace platform::shell {

Result<MenuItem> make_item(std::string id, std::string text, bool enabled, std::optional<std::string> accelerator) {
    if (id.empty()) return fail("a menu item needs an id");
    if (accelerator) {
        if (auto parsed = core::parse_accelerator(*accelerator); !parsed)
            return fail("menu item \"" + id + "\": " + parsed.error().message);
    }
    return MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
}

MenuBar standard_menu_bar(const PackageInfo& package) {
    using enum PlatformItem;
    const Separator line;
    return MenuBar{{
        Submenu{package.name, true, {about, line, services, line, hide, hide_others, line, quit}},
        Submenu{"File", true, {close_window}},
        Submenu{"Edit", true, {undo, redo, line, cut, copy, paste, select_all}},
        Submenu{"View", true, {fullscreen}},
        Submenu{"Window", true, {minimize, zoom, line, close_window}},
        Submenu{"Help", true, {}},
    }};
}

namespace detail {

Status AppState::install_menu(const MenuBar& bar) {
    // Check everything first: a bar that does not check out changes nothing.
    for (const auto& submenu : bar.submenus) {
        for (const auto& entry : submenu.entries) {
            const auto* item = std::get_if<MenuItem>(&entry);
            if (!item) continue;
            if (item->id.empty()) return fail("a menu item of \"" + submenu.text + "\" has no id");
            if (!item->accelerator) continue;
            if (auto parsed = core::parse_accelerator(*item->accelerator); !parsed)
                return fail("menu item \"" + item->id + "\": " + parsed.error().message);
        }
    }
    backend->set_menu(bar);
    return {};
}

} // namespace detail
} // namespace platform::shell
