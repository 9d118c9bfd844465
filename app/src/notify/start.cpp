/*
 * Builds the press callback around the application handle and hands it to system::start.
 */
#include "notify/start.hpp"

#include "shell/press.hpp"

namespace notify {

void start(const platform::shell::AppHandle& app) {
    system::start(press_callback(
        app, [](const platform::shell::AppHandle& held, Pressed press) { shell::pressed(held, std::move(press)); }));
}

} // namespace notify
