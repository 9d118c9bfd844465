#pragma once
// A channel for a single answer with a bounded wait. The sender may outlive
// the receiver: a late answer goes into the shared state that both own and is
// dropped there, so a completion that runs after its caller gave up touches
// nothing that is gone.
//
// Threads: send from any thread, wait on one; copies of a sender share it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::notifications {

template <class T> class OneShotSender;
template <class T> class OneShotReceiver;
template <class T> std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot();

namespace detail {
template <class T> struct OneShotState {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool senders_gone = false;
    bool receiver_gone = false;
};

// Marks the channel closed when the last copy of the sender goes, so a
// receiver whose answer can no longer come stops waiting.
template <class T> struct SenderToken {
    std::shared_ptr<OneShotState<T>> state;
    explicit SenderToken(std::shared_ptr<OneShotState<T>> s) : state(std::move(s)) {}
    SenderToken(const SenderToken&) = delete;
    SenderToken& operator=(const SenderToken&) = delete;
    ~SenderToken() {
        {
            std::lock_guard lock(state->mutex);
            state->senders_gone = true;
        }
        state->changed.notify_all();
    }
};
} // namespace detail

template <class T> class OneShotSender {
  public:
    // False when the answer was dropped: the receiver is gone or an answer
    // came before.
    [[nodiscard]] bool send(T value) const {
        auto& state = *token_->state;
        {
            std::lock_guard lock(state.mutex);
            if (state.receiver_gone || state.value) return false;
            state.value.emplace(std::move(value));
        }
        state.changed.notify_all();
        return true;
    }

  private:
    friend std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot<T>();
    explicit OneShotSender(std::shared_ptr<detail::SenderToken<T>> token) : token_(std::move(token)) {}
    std::shared_ptr<detail::SenderToken<T>> token_;
};

template <class T> class OneShotReceiver {
  public:
    OneShotReceiver(OneShotReceiver&&) = default;
    OneShotReceiver& operator=(OneShotReceiver&&) = delete;
    OneShotReceiver(const OneShotReceiver&) = delete;
    OneShotReceiver& operator=(const OneShotReceiver&) = delete;
    ~OneShotReceiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
    }

    // The answer, or none when it did not come within `limit` or can no
    // longer come (every sender is gone).
    template <class Rep, class Period> std::optional<T> wait_for(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, limit, [&] { return state_->value || state_->senders_gone; });
        return std::exchange(state_->value, std::nullopt);
    }

  private:
    friend std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot<T>();
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T> std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    auto token = std::make_shared<detail::SenderToken<T>>(state);
    return {OneShotSender<T>(std::move(token)), OneShotReceiver<T>(std::move(state))};
}

} // namespace platform::notifications
