#pragma once
// The navigation and new-window handlers that every window of the program
// uses, and the link windows that owned new-window requests open.
//
// Threads: may_show and open_from_link run on the main thread (the shell
// calls the handlers there); a link window is built on a short-lived thread
// of its own.

#include <string>

#include "platform/shell/app.hpp"
#include "platform/url.hpp"
#include "shell/handoffs.hpp"

namespace shell {

// True lets the window go on to `url`. Outside addresses are handed to the
// default handler and refused: at once when the user started the navigation,
// otherwise within the window's bound (`limiter`).
bool may_show(const platform::shell::AppHandle& app, const platform::url::Url& url,
              platform::shell::UserActivation& user, HandoffLimiter& limiter);

// A page asked for a new window on `url`: an owned address opens a link
// window, an outside address goes to the default handler, anything else
// opens nothing. Returns at once.
void open_from_link(const platform::shell::AppHandle& app, std::string url);

// The handlers as the window builder takes them, each with its own app handle.
platform::shell::NavigationHandler navigation_handler(platform::shell::AppHandle app);
platform::shell::NewWindowHandler new_window_handler(platform::shell::AppHandle app);
platform::shell::DownloadHandler download_handler(platform::shell::AppHandle app);

} // namespace shell
