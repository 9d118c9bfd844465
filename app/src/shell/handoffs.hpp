#pragma once
// The bound on what a window's pages hand to the system's default handler
// without the user: each hand-off starts a program (a browser tab, the mail
// program), so a page must not use navigations as a launcher. Hand-offs pass
// at a small steady rate with a small burst (a token bucket); the same
// address again within a few seconds is handed over once; the rest is
// refused, and said on stderr at most once a second. What the user started
// is not bounded here; the caller lets it through before asking.
//
// Threads: one limiter per window, used on the main thread only; pure, the
// clock comes in as an argument.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace shell {

using Clock = std::chrono::steady_clock;

struct HandoffLimits {
    // One more token each second, up to three: an ordinary page's redirect
    // to a sign-in page or a frame or two of another site passes at once.
    Clock::duration refill = std::chrono::seconds(1);
    std::size_t burst = 3;
    // The same address again within this time is the same request repeated.
    Clock::duration same_address = std::chrono::seconds(5);
    // Refusals are said at most this often.
    Clock::duration say_every = std::chrono::seconds(1);
};

struct HandoffDecision {
    bool pass = false;
    // When a refusal is to be said now: how many were refused since the last
    // line, this one included.
    std::optional<std::size_t> say_refused;
};

class HandoffLimiter {
  public:
    explicit HandoffLimiter(HandoffLimits limits = {});

    HandoffDecision admit(std::string_view url, Clock::time_point now);

  private:
    void refill(Clock::time_point now);
    bool repeated(std::string_view url, Clock::time_point now);
    HandoffDecision refuse(Clock::time_point now);

    HandoffLimits limits_;
    std::size_t tokens_;
    std::optional<Clock::time_point> filled_at_;
    // Addresses handed over lately; never more than the bucket lets through
    // in `same_address`.
    std::deque<std::pair<std::string, Clock::time_point>> recent_;
    std::size_t unsaid_ = 0;
    std::optional<Clock::time_point> said_at_;
};

// The line said for `refused` hand-offs.
std::string refused_line(std::size_t refused);

} // namespace shell
