/*
 * Implements a token bucket that starts full, spends one token per printed line and counts refused
 * lines until the next line that is printed.
 */
#include "core/line_limit.hpp"

#include <algorithm>
#include <utility>

namespace platform::shell::core {

LineLimit::LineLimit(unsigned burst, Clock::duration every)
    : burst_(std::max(burst, 1u)), every_(std::max(every, Clock::duration(1))), tokens_(burst_) {}

LineLimit::Verdict LineLimit::take(Clock::time_point now) {
    if (!started_) {
        started_ = true;
        refilled_ = now;
    }
    // A clock that goes back earns nothing.
    if (now > refilled_) {
        const auto earned = (now - refilled_) / every_;
        if (earned > 0) {
            tokens_ = static_cast<unsigned>(std::min<decltype(earned)>(burst_, tokens_ + earned));
            // When the bucket is full, the refill time resets to now so that idle time is not
            // banked; otherwise it moves by whole intervals and keeps the remainder. With 500 ms
            // intervals, 1200 ms earns 2 tokens and moves the refill time by 1000 ms.
            refilled_ = tokens_ == burst_ ? now : refilled_ + earned * every_;
        }
    }
    if (tokens_ == 0) {
        ++held_back_;
        return {};
    }
    --tokens_;
    return {true, std::exchange(held_back_, 0)};
}

std::uint64_t LineLimit::take_held_back() {
    return std::exchange(held_back_, 0);
}

} // namespace platform::shell::core
