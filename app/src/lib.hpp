#pragma once
// The program's entry function: assembles, builds and runs the application
// on the shell, and the handlers it registers there.
//
// Threads: run() on the main thread, and it never returns. on_run_event is
// called by the shell on the main thread; make_context runs its work on a
// thread of its own and joins it.

#include <cstddef>

#include "platform/shell/app.hpp"

[[noreturn]] void run();

// The generated context, made on a named thread with an 8 MiB stack that is
// joined at once. A thread that cannot be created, or a context that fails,
// is a fatal stop.
inline constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;
platform::shell::Context make_context(std::size_t stack_bytes = context_stack_bytes);

// What the program does with a run event.
enum class RunEventAction {
    none,
    refuse_exit, // an exit request without a code: the program keeps running
    show_main,   // reopen: the main window comes forward
};
RunEventAction run_event_action(const platform::shell::RunEvent& event);

void on_run_event(const platform::shell::AppHandle& app, platform::shell::RunEvent& event);
