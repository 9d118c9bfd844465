#pragma once
// The main window ("main"): built on the offline page, hidden instead of
// closed, shown again on demand; and the open-hidden marker that makes the
// next start build it hidden.
//
// Threads: every function may be called from any thread; window work is
// posted to the main thread. The two queries wait for its answer.

#include <filesystem>
#include <optional>

#include "platform/result.hpp"
#include "platform/shell/app.hpp"

namespace shell {

// Builds the main window; the shell keeps it. Waits up to 3 s for the
// notification permission that goes into the page bridge configuration.
platform::Result<platform::shell::Window> create_main(const platform::shell::AppHandle& app);

// Unminimises, shows and focuses the main window, building it again when it
// is gone; failures are ignored.
void show_main(const platform::shell::AppHandle& app);

// True when the main window exists and is visible; minimised counts.
bool main_is_showing(const platform::shell::AppHandle& app);

// True when any of the program's windows, the main one or a link window, is
// visible; minimised counts.
bool some_window_showing(const platform::shell::AppHandle& app);

// The first window that reports focus, else "main", else none.
std::optional<platform::shell::Window> current(const platform::shell::AppHandle& app);

// The open-hidden marker's path, none when the data directory is unknown.
std::optional<std::filesystem::path> open_hidden_note(const platform::shell::AppHandle& app);

// Writes the empty marker; errors are ignored.
void open_hidden_next_time(const platform::shell::AppHandle& app);

} // namespace shell
