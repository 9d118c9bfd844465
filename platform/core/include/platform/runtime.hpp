#pragma once
// The async run time: worker threads for short tasks, a separate pool for
// blocking work, and block_on for plain threads (the updater thread).
//
// Threads: every member may be called from any thread. Tasks run on workers;
// blocking functions run on the blocking pool and never occupy a worker.

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/result.hpp"

namespace platform {

class ThreadPool;

class Runtime {
  public:
    // The process-wide run time, created on first use and never destroyed
    // (detached tasks may still hold it while the process exits).
    static Runtime& shared();

    Runtime(std::size_t workers, std::size_t max_blocking);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` on a worker. A task that throws is dropped.
    void spawn(std::function<void()> task);

    // Runs `fn` on the blocking pool; the future carries its value, or the
    // exception it ended with (an abnormal end).
    template <class F> auto spawn_blocking(F fn) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        auto future = task->get_future();
        run_blocking([task] { (*task)(); });
        return future;
    }

    // Runs `fn` to its end on the calling thread, which must be a plain
    // thread: blocking inside a worker would starve the run time, so it is
    // refused there.
    template <class F> auto block_on(F fn) -> Result<std::invoke_result_t<F>> {
        if (on_worker()) return fail("cannot block on the run time from one of its own workers");
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            fn();
            return {};
        } else {
            return fn();
        }
    }

    // True on a worker thread of any Runtime.
    static bool on_worker();

  private:
    void run_blocking(std::function<void()> job);

    std::unique_ptr<ThreadPool> workers_;
    std::unique_ptr<ThreadPool> blocking_;
};

} // namespace platform
