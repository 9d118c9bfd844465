/*
 * Decides whether a hand-off no user started may pass. admit refills the token bucket from the
 * time elapsed, then refuses a repeat or an empty bucket; a pass spends a token and remembers its
 * address, while refusals are counted toward a rate-limited report.
 */
#include "shell/handoffs.hpp"

#include <algorithm>

namespace shell {

HandoffLimiter::HandoffLimiter(HandoffLimits limits) : limits_(limits), tokens_(limits.burst) {}

void HandoffLimiter::refill(Clock::time_point now) {
    if (!filled_at_ || now < *filled_at_) {
        filled_at_ = now; // the first call, or a clock that went back: start from here
        return;
    }
    if (limits_.refill <= Clock::duration::zero()) {
        tokens_ = limits_.burst;
        return;
    }
    // With three tokens spent at 0 ms, a call at 1500 ms earns one and moves filled_at_ to 1000
    // ms, so a call at 2000 ms earns another; the inner min keeps the sum from overflowing.
    const auto earned = static_cast<std::size_t>((now - *filled_at_) / limits_.refill);
    if (earned == 0) return;
    tokens_ = std::min(limits_.burst, tokens_ + std::min(earned, limits_.burst));
    // Time left over counts towards the next token, unless the bucket is full.
    *filled_at_ = tokens_ == limits_.burst ? now : *filled_at_ + static_cast<Clock::rep>(earned) * limits_.refill;
}

bool HandoffLimiter::repeated(std::string_view url, Clock::time_point now) {
    // Entries older than same_address, or stamped after a now that went back, are dropped first,
    // which keeps recent_ bounded.
    std::erase_if(recent_,
                  [&](const auto& seen) { return seen.second > now || now - seen.second >= limits_.same_address; });
    return std::ranges::any_of(recent_, [&](const auto& seen) { return seen.first == url; });
}

HandoffDecision HandoffLimiter::refuse(Clock::time_point now) {
    ++unsaid_;
    if (said_at_ && *said_at_ <= now && now - *said_at_ < limits_.say_every) return {};
    said_at_ = now;
    return {.pass = false, .say_refused = std::exchange(unsaid_, 0)};
}

HandoffDecision HandoffLimiter::admit(std::string_view url, Clock::time_point now) {
    refill(now);
    if (repeated(url, now) || tokens_ == 0) return refuse(now);
    --tokens_;
    recent_.emplace_back(std::string(url), now);
    return {.pass = true, .say_refused = std::nullopt};
}

std::string refused_line(std::size_t refused) {
    return "kelmora: refused " + std::to_string(refused) + (refused == 1 ? " address" : " addresses") +
           " that a page sent to the default handler, with no user action, faster than allowed";
}

} // namespace shell
