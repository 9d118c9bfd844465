#pragma once
// The system's default handler for outside addresses: the browser, the mail
// program, the telephone program, each started directly for its scheme,
// never through a shell.
//
// Threads: any. It returns once the handler has been started.

#include <string_view>

#include "platform/result.hpp"

namespace platform::shell {

// Starts the default handler for `url`'s scheme with `url` as its one
// argument. Fails when no handler is known or it cannot be started.
Status open_with_default_handler(std::string_view url);

} // namespace platform::shell
