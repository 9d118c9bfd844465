#pragma once
// The updater settings as the application is built with them: the "updater"
// entry of the configuration record's plugin settings. Pure; any thread.

#include "platform/context.hpp"
#include "platform/result.hpp"

namespace updater {

// Fails when the record has no "updater" entry or the entry is refused (an
// endpoint that is not https, a member of the wrong type, checks of the
// server's certificate turned off), so that such a build cannot start.
platform::Status settings_usable(const platform::ConfigRecord& record);

} // namespace updater
