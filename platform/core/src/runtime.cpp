/*
 * Runs tasks on two thread pools: a fixed-size worker pool fed by `spawn`, and a blocking pool fed
 * by `run_blocking` that starts with no threads and grows up to its cap. Each pool has one queue
 * and one mutex. One condition variable wakes idle threads for new work, and the other tells the
 * destructor that a thread has exited. Threads are detached, so the pool keeps its own count of
 * them, and its destructor waits until that count reaches zero. A thread-local flag, set when each
 * pool thread starts, lets `on_worker` tell worker-pool threads apart from all other threads.
 */
#include "platform/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

namespace {
// Stays false on every thread that no pool started; each pool thread sets it once, from its pool's
// `workers_`.
thread_local bool t_on_worker = false;
}

// A pool that grows on demand up to `max_threads`; idle threads beyond
// `keep` retire after a while so a burst of blocking work does not pin
// threads for ever.
class ThreadPool {
  public:
    ThreadPool(std::size_t keep, std::size_t max_threads, bool workers)
        : keep_(keep), max_(std::max<std::size_t>(max_threads, 1)), workers_(workers) {}

    ~ThreadPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        std::unique_lock lock(mutex_);
        // Running jobs are not interrupted: a thread decrements threads_ only after its current
        // job returns and its loop ends, so destruction waits for every job in progress.
        gone_.wait(lock, [this] { return threads_ == 0; });
    }

    void post(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        // A new thread starts only when none is idle and the cap allows it. Otherwise the job
        // waits in the queue until a thread wakes or finishes its current job, which also happens
        // when every thread is busy.
        if (idle_ == 0 && threads_ < max_) {
            ++threads_;
            std::thread([this] { loop(); }).detach();
        } else {
            ready_.notify_one();
        }
    }

  private:
    void loop() {
        t_on_worker = workers_;
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            const bool got =
                ready_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_ || !queue_.empty(); });
            --idle_;
            // Once stopping_ is set, jobs still in the queue are not run. A 30-second wait that
            // ends with an empty queue retires the thread only while more than keep_ threads
            // remain; with keep 0, as in the blocking pool, every idle thread eventually retires.
            if (stopping_ || (!got && threads_ > keep_)) break;
            if (queue_.empty()) continue;
            auto job = std::move(queue_.front());
            queue_.pop_front();
            // The lock is released while the job runs, so other threads can post and take jobs in
            // the meantime.
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A task that ends abnormally is dropped; the run time goes on.
            }
            lock.lock();
        }
        --threads_;
        gone_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable gone_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    const std::size_t keep_;
    const std::size_t max_;
    const bool workers_;
};

Runtime& Runtime::shared() {
    // Allocated once and never deleted, so its pools are never torn down. hardware_concurrency may
    // report 0, and the max with 2 guarantees at least two workers.
    static Runtime* runtime = [] {
        const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
        return new Runtime(cores, 512);
    }();
    return *runtime;
}

Runtime::Runtime(std::size_t workers, std::size_t max_blocking)
    : workers_(std::make_unique<ThreadPool>(workers, workers, true)),
      blocking_(std::make_unique<ThreadPool>(0, max_blocking, false)) {}

Runtime::~Runtime() = default;

void Runtime::spawn(std::function<void()> task) {
    workers_->post(std::move(task));
}

void Runtime::run_blocking(std::function<void()> job) {
    blocking_->post(std::move(job));
}

bool Runtime::on_worker() {
    return t_on_worker;
}

} // namespace platform
