#pragma once
// Background updates in the program: the updater plugin the application is
// built with, the updater thread the setup hook starts, and one update pass
// bound to the main window, the notification centre, the platform updater
// and the shell's restart.
//
// Threads: plugin() and start() on the main thread (the build and the setup
// hook); update_once() on the updater thread.

#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/updater/error.hpp"
#include "platform/updater/install.hpp"
#include "platform/updater/update.hpp"
#include "updater/schedule.hpp"

namespace updater {

// Reads the updater settings when the application is built, so that bad ones
// (an endpoint that is not https) stop the start; records the executable's
// path before any install can move the bundle it lies in.
platform::shell::Plugin plugin();

// Starts the updater thread: the first pass 30 seconds from now, then one
// 4 hours after the end of each pass. A thread that cannot be started stops
// the program.
void start(const platform::shell::AppHandle& app);

// What a pass works with besides the app handle. The program's come from
// program_setup(); tests name a bundle of their own, their certificate
// authority, a shorter poll and a restart that returns.
struct PassSetup {
    platform::Result<std::filesystem::path> executable; // the bundle to replace lies around it
    platform::updater::Options request;
    platform::updater::InstallOptions install;
    std::chrono::milliseconds close_poll{Durations{}.close_poll};
    std::function<void()> restart;
};

// The executable's path as read when the application was built, the extra
// certificate authority of test builds, the system's folders and the
// program's data folder, the shell's restart.
PassSetup program_setup(const platform::shell::AppHandle& app);

// One pass with the program's parts. Success when there was no update, the
// failing step's error otherwise; after a good install it restarts the
// program and does not return.
platform::updater::UpdateResult<void> update_once(const platform::shell::AppHandle& app);
platform::updater::UpdateResult<void> update_once(const platform::shell::AppHandle& app, const PassSetup& setup);

} // namespace updater
