#pragma once
// Hand-over of a pressed notification to the dashboard page in the main window.
//
// Threads: any. `pressed` runs on the notification centre's thread;
// `tell_page` there or on the main thread.

#include "notify/records.hpp"
#include "platform/shell/app.hpp"

namespace shell {

// Keeps the press (a newer one replaces an undelivered older one), shows the
// main window and delivers the press once a page of the live address has
// finished loading there.
void pressed(const platform::shell::AppHandle& app, notify::Pressed press);

// Delivers a waiting press when a finished page of the live address shows.
void tell_page(const platform::shell::AppHandle& app);

} // namespace shell
