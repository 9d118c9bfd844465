/*
 * A mutex-guarded deque lets any thread post jobs, and the main thread drains them through
 * run_pending after `wake` schedules it.
 */
#include "core/main_queue.hpp"

namespace platform::shell::core {

bool MainQueue::post(Job job) {
    bool was_empty;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        was_empty = jobs_.empty();
        jobs_.push_back(std::move(job));
    }
    // Only a post into an empty queue wakes the main loop; later posts are picked up by the
    // run_pending already scheduled.
    if (was_empty) wake_();
    return true;
}

void MainQueue::run_pending() {
    for (;;) {
        Job job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) return;
            // The job is taken out under the lock and run outside it, so a job may post more jobs
            // without deadlocking.
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (...) {
            // No exception may leave the main loop's callback.
        }
    }
}

void MainQueue::close() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // The swap moves the jobs out, so their destructors run when `dropped` leaves scope, after
        // the lock is released.
        dropped.swap(jobs_);
    }
}

bool MainQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

} // namespace platform::shell::core
