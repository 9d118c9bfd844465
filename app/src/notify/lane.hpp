#pragma once
// Work done one item at a time, in the order posted, on the run time's
// blocking pool: a thread is taken while there is work and given back when
// the lane runs dry, so an idle lane holds none.
//
// Threads: post() from any thread; items run on a blocking-pool thread.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/runtime.hpp"

namespace notify {

class Lane {
  public:
    Lane();

    // An item that throws is dropped. When no thread can be had, what is
    // waiting is dropped unrun (items answer for themselves as they go).
    void post(platform::Runtime& runtime, std::function<void()> item);

  private:
    struct State {
        std::mutex mutex;
        std::deque<std::function<void()>> items;
        bool draining = false;
    };
    static void drain(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

} // namespace notify
