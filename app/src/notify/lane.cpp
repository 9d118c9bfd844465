#include "notify/lane.hpp"

#include <utility>

namespace notify {
namespace {
// Drains the lane once; dropped unrun (the run time is ending), it leaves the
// lane free for whoever posts next and drops what was waiting.
template <class State> class Drainer {
  public:
    explicit Drainer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Drainer(const Drainer&) = delete;
    Drainer& operator=(const Drainer&) = delete;
    ~Drainer() {
        if (ran_) return;
        std::deque<std::function<void()>> dropped;
        std::lock_guard lock(state_->mutex);
        dropped.swap(state_->items);
        state_->draining = false;
    }
    void run(void (*drain)(const std::shared_ptr<State>&)) {
        ran_ = true;
        drain(state_);
    }

  private:
    std::shared_ptr<State> state_;
    bool ran_ = false;
};
} // namespace

Lane::Lane() : state_(std::make_shared<State>()) {}

void Lane::post(platform::Runtime& runtime, std::function<void()> item) {
    {
        std::lock_guard lock(state_->mutex);
        state_->items.push_back(std::move(item));
        if (state_->draining) return;
        state_->draining = true;
    }
    // Without a thread the drainer goes unrun, and frees the lane as it goes.
    auto drainer = std::make_shared<Drainer<State>>(state_);
    try {
        runtime.spawn_blocking([drainer] { drainer->run(&Lane::drain); });
    } catch (...) {
    }
}

void Lane::drain(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> item;
        {
            std::lock_guard lock(state->mutex);
            if (state->items.empty()) {
                state->draining = false;
                return;
            }
            item = std::move(state->items.front());
            state->items.pop_front();
        }
        try {
            item();
        } catch (...) {
        }
    }
}

} // namespace notify
