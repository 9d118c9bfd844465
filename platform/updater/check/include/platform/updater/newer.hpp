#pragma once
// Whether a published version counts as an update. Pure function; any thread.

#include "platform/semver.hpp"

namespace platform::updater {

enum class Downgrades { refused, allowed };

// Only a version of strictly greater precedence is an update (build metadata
// takes no part, so a version is never newer than itself); with downgrades
// allowed, any version other than the running one is.
bool is_update(const Version& published, const Version& running, Downgrades downgrades = Downgrades::refused);

} // namespace platform::updater
