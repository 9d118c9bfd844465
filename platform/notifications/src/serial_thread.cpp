/*
 * Runs posted jobs one at a time, in order, on a named thread of its own. post() appends under the
 * mutex and wakes the thread, and loop() runs each job outside the lock. The destructor sets
 * stopping_, takes the waiting jobs out and joins.
 */
#include "serial_thread.hpp"

#include <pthread.h>

namespace platform::notifications {

// thread_ is declared last, so the mutex, queue and flag already exist when loop() starts on the
// new thread.
SerialThread::SerialThread(std::string name) : thread_([this, name] { loop(name); }) {}

SerialThread::~SerialThread() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    ready_.notify_all();
    thread_.join();
}

void SerialThread::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
}

void SerialThread::loop(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    while (true) {
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Stopping ends the thread even if jobs were queued after the swap.
        if (stopping_) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A delegate that throws loses that one call; the thread goes on.
        }
        // Releases the job's captures before the lock is taken again.
        job = nullptr;
        lock.lock();
    }
}

} // namespace platform::notifications
