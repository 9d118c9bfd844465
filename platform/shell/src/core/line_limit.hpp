#pragma once
// Keeps a source that anyone may make noisy (pages sending commands without
// the invoke key) from flooding standard error: ten lines go out at once,
// then about two a second, and the ones held back are counted so that a
// summary can say how many there were. The clock is the caller's, so the
// rule can be tried without waiting.
//
// Threads: one at a time (the shell uses it on the main thread).

#include <chrono>
#include <cstdint>

namespace platform::shell::core {

class LineLimit {
  public:
    using Clock = std::chrono::steady_clock;

    struct Verdict {
        bool print = false;
        std::uint64_t held_back = 0; // lines left out since the last one printed; print them as a count first
    };

    // `burst` lines at once; after that one more each `every`.
    explicit LineLimit(unsigned burst = 10, Clock::duration every = std::chrono::milliseconds(500));

    Verdict take(Clock::time_point now);
    // The lines held back and not yet summarised; the count starts again.
    std::uint64_t take_held_back();

  private:
    const unsigned burst_;
    const Clock::duration every_;
    unsigned tokens_;
    Clock::time_point refilled_{};
    bool started_ = false;
    std::uint64_t held_back_ = 0;
};

} // namespace platform::shell::core
