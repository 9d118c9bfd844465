#pragma once
// Jobs for the main thread, posted from any thread and run there in the order
// posted. The toolkit side supplies `wake`, which schedules run_pending() on
// the main loop.
//
// Threads: post() and close() on any thread; run_pending() on the main thread.

#include <deque>
#include <functional>
#include <mutex>

namespace platform::shell::core {

class MainQueue {
  public:
    using Job = std::function<void()>;

    // Called, outside the lock, whenever a job arrives in an empty queue.
    explicit MainQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

    // False, and the job dropped, once the queue is closed.
    bool post(Job job);

    // Runs jobs until the queue is empty, in the order they were posted, also
    // those posted meanwhile. A job that throws is dropped.
    void run_pending();

    // Drops every waiting job (their destructors run, outside the lock) and
    // refuses new ones.
    void close();

    bool closed() const;

  private:
    std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::deque<Job> jobs_;
    bool closed_ = false;
};

} // namespace platform::shell::core
