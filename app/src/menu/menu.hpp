#pragma once
// The application menu: the platform's standard menu bar with the program's
// "Go" submenu and the notifications switch, and the listeners for its items
// and its opening.
//
// Threads: all on the main thread (the setup hook and menu events).

#include <string_view>

#include "platform/result.hpp"
#include "platform/shell/app.hpp"

namespace menu {

// Installs the standard menu bar with "Go" before "Window" and "Help", and
// the notifications switch after About, as the application menu, in place of
// the one the shell installed.
platform::Status install(const platform::shell::AppHandle& app);

// Back, Forward and Reload act on the current window's page; Home brings the
// main window forward at the live address; the notifications switch turns
// the user's decision over. Other ids do nothing.
void on_menu_event(const platform::shell::AppHandle& app, std::string_view id);

// The switch shows the decision as it stands when a menu opens: the
// permission question, or the file's removal, may have changed it.
void on_menu_opening(const platform::shell::AppHandle& app);

} // namespace menu
