// The updater thread's schedule: with a recording sleep for the order of
// sleeps and passes, and on a real thread in milliseconds.
#include "updater/schedule.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime.hpp"

namespace updater {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// The defaults pinned here: 30 s to the first check, 14400 s (4 hours) between passes, 30 s for
// the close poll, and a stack of 2 * 1024 * 1024 = 2097152 bytes.
TEST(UpdaterSchedule, TheProgramsDurations) {
    const Durations d;
    EXPECT_EQ(d.first_check, 30s);
    EXPECT_EQ(d.interval, 14400s);
    EXPECT_EQ(d.close_poll, 30s);
    EXPECT_EQ(thread_stack_bytes, 2u * 1024 * 1024);
}

// With the default durations and a fourth argument of 3, the log shows three passes and then a
// return. There is one 30000 ms first wait, and every pass is followed by a 14400000 ms sleep.
// That gives four sleeps in all, the last one after the final pass.
TEST(UpdaterSchedule, FirstWaitThenAPassAndAnIntervalInTurn) {
    std::vector<std::string> log;
    const Sleep sleep = [&](std::chrono::milliseconds d) { log.push_back("sleep " + std::to_string(d.count())); };
    int n = 0;
    run_schedule(
        Durations{}, sleep, [&] { log.push_back("pass " + std::to_string(++n)); }, 3);
    EXPECT_EQ(log, (std::vector<std::string>{"sleep 30000", "pass 1", "sleep 14400000", "pass 2", "sleep 14400000",
                                             "pass 3", "sleep 14400000"}));
}

// Distinct durations of 1, 2 and 3 ms show which one each sleep used. close_poll never appears.
// The exception each pass throws does not reach the test: the next interval sleep and pass follow
// as usual.
TEST(UpdaterSchedule, APassThatThrowsIsFollowedByTheNextAsUsual) {
    std::vector<std::string> log;
    const Sleep sleep = [&](std::chrono::milliseconds d) { log.push_back("sleep " + std::to_string(d.count())); };
    const Durations d{.first_check = 1ms, .interval = 2ms, .close_poll = 3ms};
    run_schedule(
        d, sleep,
        [&] {
            log.push_back("pass");
            throw std::runtime_error("out of memory");
        },
        2);
    EXPECT_EQ(log, (std::vector<std::string>{"sleep 1", "pass", "sleep 2", "pass", "sleep 2"}));
}

// What the passes on the real thread saw.
struct Seen {
    // Guards every field below, because the passes write from the detached thread while the test
    // reads after waiting on changed.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Steady::time_point> starts, ends;
    std::size_t stack_bytes = 0;
    // Stays -1 until a pass stores the thread's real detach state.
    int detach_state = -1;
    std::string name;
    // Starts true, so the EXPECT_FALSE on it can only pass once a pass has written the real value.
    bool on_worker = true;
    std::thread::id thread;
};

// The buffer is zero-filled and the call's result is ignored, so a failed read returns an empty
// string.
std::string thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(UpdaterSchedule, RunsOnADetachedThreadOfItsOwnInMilliseconds) {
    // Short durations keep three passes to about 60 + 15 + 40 + 15 + 40 + 15 = 185 ms.
    const Durations d{.first_check = 60ms, .interval = 40ms, .close_poll = 1ms};
    // Shared ownership keeps Seen alive for the detached thread, which goes on running after the
    // test body returns.
    auto seen = std::make_shared<Seen>();
    const auto started = Steady::now();
    auto pass = [seen] {
        bool enough = false;
        {
            std::lock_guard lock(seen->mutex);
            // The thread keeps running passes. The fourth one finds three starts already recorded
            // and parks instead of touching the vectors again.
            enough = seen->starts.size() >= 3;
            if (!enough) {
                seen->starts.push_back(Steady::now());
                pthread_attr_t attr;
                if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                    pthread_attr_getstacksize(&attr, &seen->stack_bytes);
                    pthread_attr_getdetachstate(&attr, &seen->detach_state);
                    pthread_attr_destroy(&attr);
                }
                seen->name = thread_name();
                seen->on_worker = platform::Runtime::on_worker();
                seen->thread = std::this_thread::get_id();
            }
        }
        if (enough) {
            // Enough: keep the thread quiet until the test process ends.
            std::this_thread::sleep_for(24h);
            return;
        }
        // This length is what tells the counting points apart. Measured from the previous start,
        // starts[1] - ends[0] would be about 40 - 15 = 25 ms, which is below the 40 ms interval
        // checked below.
        std::this_thread::sleep_for(15ms); // the pass's own length
        {
            std::lock_guard lock(seen->mutex);
            seen->ends.push_back(Steady::now());
        }
        // Notifies after the lock is released, so the woken test can take the mutex at once.
        seen->changed.notify_all();
    };
    ASSERT_TRUE(start_thread(d, sleep_for, pass));

    std::unique_lock lock(seen->mutex);
    // Waits at most 30 s for three completed passes. The predicate also covers wakeups that come
    // before the count is reached.
    ASSERT_TRUE(seen->changed.wait_for(lock, 30s, [&] { return seen->ends.size() >= 3; }));
    // Counted from the thread's start, then from the end of each pass.
    EXPECT_GE(seen->starts[0] - started, d.first_check);
    EXPECT_GE(seen->starts[1] - seen->ends[0], d.interval);
    EXPECT_GE(seen->starts[2] - seen->ends[1], d.interval);
    EXPECT_EQ(seen->stack_bytes, thread_stack_bytes);
    EXPECT_EQ(seen->detach_state, PTHREAD_CREATE_DETACHED);
    EXPECT_EQ(seen->name, thread_name()); // no name of its own: the starter's
    EXPECT_FALSE(seen->on_worker);
    EXPECT_NE(seen->thread, std::this_thread::get_id());
}

} // namespace
} // namespace updater
