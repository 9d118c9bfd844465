#pragma once
// The single-instance plugin, the first plugin of the build. Whether this
// copy hands over was decided before the toolkit started (see main.cpp);
// here the running copy creates its socket and listens for hand-overs.
//
// Threads: the plugin initialises on the main thread during the build; the
// callback is called on a worker of the run time's blocking pool, one
// hand-over at a time.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/app.hpp"
#include "platform/single_instance/single_instance.hpp"

using SecondInstanceCallback =
    std::function<void(const platform::shell::AppHandle&, std::vector<std::string> args, std::string cwd)>;

// On initialisation, with `claim` (none: the copy runs unprotected):
// - this copy becomes the running copy: register the removal of the socket
//   as a clean-up of the application (before anything else registers one,
//   so a restart frees the socket before the new copy starts) and call
//   `callback` for every hand-over;
// - the socket cannot be made: run on as an ordinary copy.
// It never fails the build.
platform::shell::Plugin single_instance_plugin(std::optional<platform::single_instance::Claim> claim,
                                               SecondInstanceCallback callback);
