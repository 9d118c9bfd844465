/*
 * Runs update passes on one thread. An initial sleep comes first, then a pass and a fixed sleep,
 * again and again. Passes never overlap, and the gap is timed from the end of each pass.
 */
#include "updater/schedule.hpp"

#include <thread>
#include <utility>

#include "platform/thread.hpp"

namespace updater {

void sleep_for(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

void run_schedule(const Durations& durations, const Sleep& sleep, const std::function<void()>& pass,
                  std::optional<std::size_t> passes) {
    sleep(durations.first_check);
    // With no bound the loop never ends; done only stops test runs.
    for (std::size_t done = 0; !passes || done < *passes; ++done) {
        // An exception must not end the thread: it would end the process.
        try {
            pass();
        } catch (...) {
        }
        sleep(durations.interval);
    }
}

platform::Status start_thread(Durations durations, Sleep sleep, std::function<void()> pass) {
    // The lambda holds its own copies of the durations, sleep and pass, because the detached
    // thread outlives this call.
    return platform::run_thread(
        "", thread_stack_bytes, platform::Join::detach,
        [durations, sleep = std::move(sleep), pass = std::move(pass)] { run_schedule(durations, sleep, pass); });
}

} // namespace updater
