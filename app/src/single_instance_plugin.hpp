#pragma once
// The single-instance plugin, the first plugin of the build: a second copy
// hands its start over to the running copy and ends; the running copy
// listens for such hand-overs.
//
// Threads: the plugin initialises on the main thread during the build; the
// callback is called on a worker of the run time's blocking pool, one
// hand-over at a time.

#include <functional>
#include <string>
#include <vector>

#include "platform/shell/app.hpp"

using SecondInstanceCallback =
    std::function<void(const platform::shell::AppHandle&, std::vector<std::string> args, std::string cwd)>;

// On initialisation, for `identifier`:
// - another copy of this user runs: hand over, then end at once with status 0;
// - this copy becomes the running copy: register the removal of the socket
//   as a clean-up of the application (before anything else registers one,
//   so a restart frees the socket before the new copy starts) and call
//   `callback` for every hand-over;
// - the copies cannot meet safely: run on as an ordinary copy.
// It never fails the build.
platform::shell::Plugin single_instance_plugin(std::string identifier, SecondInstanceCallback callback);
