#pragma once
// Connects notification presses to the main window: the press callback that
// hands each press, with the application, to shell::pressed.
//
// Threads: `start` once, on the main thread, before the main window is built.
// The callback runs on the notification centre's thread, before the centre
// hears that the press was handled.

#include <utility>

#include "notify/listener.hpp"
#include "notify/records.hpp"
#include "platform/shell/app.hpp"

namespace notify {

// A press callback that keeps `app` for as long as it lives and passes it,
// with each press, to `hand_over`.
template <class HandOver> system::PressCallback press_callback(platform::shell::AppHandle app, HandOver hand_over) {
    return
        [app = std::move(app), hand_over = std::move(hand_over)](Pressed press) { hand_over(app, std::move(press)); };
}

// Stores the press callback for shell::pressed and makes the process's
// listener the centre's delegate (none without a bundle identifier). Reports
// no failure; a second call changes nothing.
void start(const platform::shell::AppHandle& app);

} // namespace notify
