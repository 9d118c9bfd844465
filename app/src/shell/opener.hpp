#pragma once
// The link-opener: outside addresses go to the system's default handler for
// their scheme (platform::shell::open_with_default_handler).
//
// The plugin offers pages no command and puts no script of its own into them:
// a click on a link that asks for a new window reaches the windows' new-window
// handler, so owned targets open link windows and outside targets go here.
//
// Threads: any. open_outside waits until the handler has been started.

#include <string_view>

#include "platform/shell/app.hpp"

namespace shell {

// Hands `url` to the default handler; the outcome is dropped.
void open_outside(const platform::shell::AppHandle& app, std::string_view url);

// The link-opener plugin for the app builder.
platform::shell::Plugin opener_plugin();

} // namespace shell
