#pragma once
// The notifications switch in the application menu: a check item that shows
// whether the user allows notifications and changes that decision, where
// another system keeps it in its own settings. Pure; menu.cpp installs it
// and carries its choice out.
//
// Threads: any.

#include <string_view>

#include "platform/shell/menu.hpp"

namespace menu {

inline constexpr std::string_view notifications_id = "notifications-allowed";
inline constexpr std::string_view notifications_text = "Allow Notifications";

// `bar` with the check item, marked when `allowed`, in a section of its own
// after the application menu's first entry (About); a bar without submenus
// comes back as it was.
platform::shell::MenuBar with_notifications_item(platform::shell::MenuBar bar, bool allowed);

} // namespace menu
