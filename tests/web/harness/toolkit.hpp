#pragma once
// The toolkit side of web tests: GTK started once per process with private
// folders, and the shared bounded wait run on the default main context.
//
// Threads: the test's main thread only (the thread that called
// ensure_toolkit), as GTK and WebKit require.

#include <chrono>
#include <filesystem>
#include <functional>

#include "support/wait.hpp"

namespace web {

using kelmora::test::Clock;
using kelmora::test::default_wait;

// Starts GTK once for this process. Before that it points the XDG folders and
// GSettings at a private scratch folder, so web processes started later
// share nothing with other tests or the user.
void ensure_toolkit();

// The process's private scratch folder, removed when the process exits.
const std::filesystem::path& scratch_dir();

} // namespace web
