/*
 * Inserts a separator and the check item into the first submenu, after its first entry, or at its
 * start when it is empty; a bar with no submenus comes back untouched.
 */
#include "menu/notifications_item.hpp"

#include <iterator>
#include <string>
#include <utility>

namespace menu {
namespace ps = platform::shell;

ps::MenuBar with_notifications_item(ps::MenuBar bar, bool allowed) {
    if (bar.submenus.empty()) return bar;
    auto& entries = bar.submenus.front().entries;
    ps::MenuItem item{std::string(notifications_id), std::string(notifications_text), true, std::nullopt, {}, allowed};
    const auto at = std::next(entries.begin(), entries.empty() ? 0 : 1);
    entries.insert(at, {ps::Separator{}, std::move(item)});
    return bar;
}

} // namespace menu
