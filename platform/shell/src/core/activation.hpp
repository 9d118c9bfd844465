#pragma once
// A window's user activation, as browsers keep it: the time of the last real
// key press or mouse click the user made in the window. A request that needs
// the user (a new window, a hand-off to another program) is admitted while
// that press is fresh, and uses it up, so one click starts one thing.
//
// Threads: one window's record is touched on the main thread only; pure, the
// clock comes in as an argument.

#include <chrono>
#include <optional>

namespace platform::shell::core {

using Clock = std::chrono::steady_clock;

// How long a press stays fresh. Long enough for a click handler that waits on
// a slow fetch before it opens a window; short enough that a timer set off
// later does not pass for the user.
inline constexpr Clock::duration activation_span = std::chrono::seconds(5);

class Activation {
  public:
    explicit Activation(Clock::duration span = activation_span) : span_(span) {}

    // A real key press or mouse click at `at`; a later one replaces it.
    void pressed(Clock::time_point at);
    // True, once, when a press is fresh at `now`.
    bool consume(Clock::time_point now);

  private:
    Clock::duration span_;
    std::optional<Clock::time_point> last_;
};

} // namespace platform::shell::core
