#pragma once
// Fatal stops during start-up: a report on standard error and exit status 101.
// Any thread.

#include <source_location>
#include <string_view>

namespace platform {

inline constexpr int fatal_exit_status = 101;

// Writes the report (the failing thread's name, "main" for the thread the
// process started on, and the source location; the message line; a hint for
// a backtrace) and ends the process with status 101.
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

} // namespace platform
