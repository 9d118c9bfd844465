#pragma once
// Bounded waits for tests: every wait ends at a deadline long enough for a
// loaded two-core machine, and returns as soon as what it waits for holds, so
// a generous deadline costs nothing when the test passes.
//
// Threads: any; `Pump::main_context` only on the thread that owns GLib's
// default main context.

#include <chrono>
#include <functional>

namespace kelmora::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// For one step that waits on something outside the test (a server's first
// line, a window appearing, a page loading) on a machine busy with other
// builds and tests.
inline constexpr std::chrono::milliseconds default_wait = 60s;

// What a wait does between two looks: sleeps, or runs the default GLib main
// context (where WebKit's and GIO's replies arrive on the test's thread).
enum class Pump { sleep, main_context };

// True once `holds` returns true; false when `timeout` passes first.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds timeout = default_wait,
                Pump pump = Pump::sleep);

// The same on the default main context: WebKit's and GIO's callbacks run
// while it waits.
inline bool eventually_on_main_context(const std::function<bool()>& holds,
                                       std::chrono::milliseconds timeout = default_wait) {
    return eventually(holds, timeout, Pump::main_context);
}

} // namespace kelmora::test
