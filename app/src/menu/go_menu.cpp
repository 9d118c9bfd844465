/*
 * Builds the Go submenu from go_items, places it in a menu bar and turns clicked ids into actions
 * and page scripts. go_submenu makes each item through the shell's make_item and stops at the
 * first failure. with_go inserts the result at go_position. page_script gives a script only for
 * back, forward and reload, leaving home to the caller.
 */
#include "menu/go_menu.hpp"

#include <iterator>
#include <string>
#include <utility>

namespace menu {
namespace ps = platform::shell;

platform::Result<ps::Submenu> go_submenu() {
    ps::Submenu go{"Go", true, {}};
    for (const auto& item : go_items) {
        auto made = ps::make_item(std::string(item.id), std::string(item.text), true, std::string(item.accelerator),
                                  {std::string(item.browser_key)});
        if (!made) return std::unexpected(made.error());
        go.entries.emplace_back(std::move(*made));
    }
    return go;
}

std::size_t go_position(std::size_t submenu_count) {
    // With 6 submenus Go goes at index 4, before the last two; with fewer than 2 it goes first,
    // which also keeps the subtraction from wrapping.
    return submenu_count < 2 ? 0 : submenu_count - 2;
}

ps::MenuBar with_go(ps::MenuBar bar, ps::Submenu go) {
    const auto at = static_cast<std::ptrdiff_t>(go_position(bar.submenus.size()));
    bar.submenus.insert(std::next(bar.submenus.begin(), at), std::move(go));
    return bar;
}

GoAction go_action(std::string_view id) {
    if (id == "go-back") return GoAction::back;
    if (id == "go-forward") return GoAction::forward;
    if (id == "go-reload") return GoAction::reload;
    if (id == "go-home") return GoAction::home;
    return GoAction::none;
}

std::optional<std::string_view> page_script(GoAction action) {
    switch (action) {
    case GoAction::back:
        return "history.back();";
    case GoAction::forward:
        return "history.forward();";
    case GoAction::reload:
        return "location.reload();";
    case GoAction::home:
    case GoAction::none:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace menu
