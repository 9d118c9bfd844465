/*
 * Primary is a handle on listening state that is shared with the listener task and with any
 * clean-up callable, so clean-up through any of them stops the rest.
 */
#include "listening.hpp"

namespace platform::single_instance {

Primary::Primary(std::shared_ptr<detail::Listening> state) : state_(std::move(state)) {}
Primary::Primary(Primary&&) noexcept = default;

Primary& Primary::operator=(Primary&& other) noexcept {
    if (this != &other) {
        // The role held before the assignment is given up first, as the destructor would give it
        // up.
        clean_up();
        state_ = std::move(other.state_);
    }
    return *this;
}

Primary::~Primary() {
    clean_up();
}

const std::string& Primary::path() const {
    // A moved-from Primary has no state and reports an empty path.
    static const std::string none;
    return state_ ? state_->path : none;
}

void Primary::start_listener(OnSecondInstance callback, Runtime& runtime) {
    if (!state_ || state_->listener_started.exchange(true)) return;
    // The task keeps the state, so the socket stays open while it runs.
    (void)runtime.spawn_blocking([state = state_, callback = std::move(callback)] { detail::serve(*state, callback); });
}

void Primary::clean_up() noexcept {
    if (state_) detail::clean_up(*state_);
}

std::function<void()> Primary::clean_up_function() const {
    return [state = state_] {
        if (state) detail::clean_up(*state);
    };
}

} // namespace platform::single_instance
