#pragma once
// When update passes run: the first one a while after the updater thread
// starts, then each one a fixed time after the end of the one before, for as
// long as the process lives. The sleeps are injectable so tests can run the
// schedule in milliseconds.
//
// Threads: start_thread() on any thread (the program: the main thread, once,
// from the setup hook); everything else on the updater thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "platform/result.hpp"
#include "updater/pass.hpp"

namespace updater {

struct Durations {
    std::chrono::milliseconds first_check{std::chrono::seconds(30)}; // from the thread's start
    std::chrono::milliseconds interval{std::chrono::hours(4)};       // from the end of a pass
    std::chrono::milliseconds close_poll{std::chrono::seconds(30)};  // within a pass
};

inline constexpr std::size_t thread_stack_bytes = 2 * 1024 * 1024;

// The plain thread sleep.
void sleep_for(std::chrono::milliseconds duration);

// The updater thread's body: sleep `first_check`, then run a pass and sleep
// `interval`, again and again. A pass's outcome is not looked at; a pass that
// throws counts as a failed one. `passes` bounds the loop for tests; the
// program gives none and the loop never ends.
void run_schedule(const Durations& durations, const Sleep& sleep, const std::function<void()>& pass,
                  std::optional<std::size_t> passes = std::nullopt);

// Starts run_schedule on a new detached thread with no name of its own and a
// 2 MiB stack; returns at once. Fails with the system's reason when the
// thread cannot be started.
platform::Status start_thread(Durations durations, Sleep sleep, std::function<void()> pass);

} // namespace updater
