/*
 * Builds menu items and the standard bar, and installs a bar only after every item in it has been
 * checked. keys_read is the shared check, used by make_item for a single item and by
 * AppState::install_menu for every item of every submenu. The check demands that every
 * accelerator, whether main or additional, parses, and it stops at the first one that fails,
 * naming the item's id.
 */
#include "platform/shell/menu.hpp"

#include "core/accelerator.hpp"
#include "core/app_state.hpp"

namespace platform::shell {

namespace {

// Every key of the item reads.
Status keys_read(const MenuItem& item) {
    const auto check = [&](const std::string& text) -> Status {
        // The parser's message is prefixed with the item's id, so the error shows which item holds
        // the bad key.
        if (auto parsed = core::parse_accelerator(text); !parsed)
            return fail("menu item \"" + item.id + "\": " + parsed.error().message);
        return {};
    };
    if (item.accelerator)
        if (auto read = check(*item.accelerator); !read) return read;
    for (const auto& more : item.more_accelerators)
        if (auto read = check(more); !read) return read;
    return {};
}

} // namespace

Result<MenuItem> make_item(std::string id, std::string text, bool enabled, std::optional<std::string> accelerator,
                           std::vector<std::string> more_accelerators) {
    if (id.empty()) return fail("a menu item needs an id");
    MenuItem item{std::move(id), std::move(text), enabled, std::move(accelerator), std::move(more_accelerators),
                  std::nullopt};
    // The Status error is rewrapped, because the result type here is Result<MenuItem>.
    if (auto read = keys_read(item); !read) return std::unexpected(read.error());
    return item;
}

Result<MenuItem> make_check_item(std::string id, std::string text, bool checked) {
    if (id.empty()) return fail("a menu item needs an id");
    // A check item is always enabled and has no accelerator, so it needs no key check.
    return MenuItem{std::move(id), std::move(text), true, std::nullopt, {}, checked};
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
            // Separators and platform items carry no id or keys, so only MenuItem entries are
            // checked.
            const auto* item = std::get_if<MenuItem>(&entry);
            if (!item) continue;
            if (item->id.empty()) return fail("a menu item of \"" + submenu.text + "\" has no id");
            if (auto read = keys_read(*item); !read) return read;
        }
    }
    // The backend is reached only once the whole bar has passed the checks.
    backend->set_menu(bar);
    return {};
}

} // namespace detail
} // namespace platform::shell
