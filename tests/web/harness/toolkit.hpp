#pragma once
// The toolkit side of web tests: GTK started once per process with private
// folders, and bounded waits on the default main context.
//
// Threads: the test's main thread only (the thread that called
// ensure_toolkit), as GTK and WebKit require.

#include <chrono>
#include <filesystem>
#include <functional>

namespace web {

using Clock = std::chrono::steady_clock;

// Long enough for a cold web process under ctest -j8, short enough that a
// hung test fails on its own rather than at the ctest timeout.
inline constexpr std::chrono::milliseconds default_wait{20000};

// Starts GTK once for this process. Before that it points the XDG folders and
// GSettings at a private scratch folder, so web processes started later
// share nothing with other tests or the user.
void ensure_toolkit();

// The process's private scratch folder, removed when the process exits.
const std::filesystem::path& scratch_dir();

// Runs the default main context until `done` is true or `timeout` has passed.
// Returns whether `done` became true.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = default_wait);

} // namespace web
