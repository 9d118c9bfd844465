#include "core/activation.hpp"

namespace platform::shell::core {

void Activation::pressed(Clock::time_point at) {
    last_ = at;
}

bool Activation::consume(Clock::time_point now) {
    if (!last_) return false;
    // A press stamped after `now` is a clock that went wrong, not a fresh one.
    const bool fresh = *last_ <= now && now - *last_ <= span_;
    last_.reset();
    return fresh;
}

} // namespace platform::shell::core
