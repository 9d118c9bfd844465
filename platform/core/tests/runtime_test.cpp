/*
 * Tests the run time through its public calls: where spawned tasks run, how block_on and
 * spawn_blocking behave, what becomes of exceptions, and whether the blocking pool grows.
 */
#include "platform/runtime.hpp"

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(Runtime, SpawnRunsOnAWorkerAndBlockOnIsRefusedThere) {
    // block_on called from inside a spawned task returns an empty result, and on_worker reports
    // true there.
    platform::Runtime runtime(2, 4);
    std::promise<std::pair<bool, bool>> seen;
    runtime.spawn([&] {
        auto inner = runtime.block_on([] { return 1; });
        seen.set_value({platform::Runtime::on_worker(), inner.has_value()});
    });
    auto [on_worker, blocked] = seen.get_future().get();
    EXPECT_TRUE(on_worker);
    EXPECT_FALSE(blocked);
}

TEST(Runtime, BlockOnRunsOnAPlainThread) {
    platform::Runtime runtime(1, 1);
    // Off the workers, block_on runs the job on the calling thread itself, so the thread id it
    // returns matches the caller's.
    auto value = runtime.block_on([] { return std::this_thread::get_id(); });
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, std::this_thread::get_id());
}

TEST(Runtime, BlockingWorkDoesNotOccupyTheWorkers) {
    platform::Runtime runtime(1, 8);
    std::latch release(1);
    auto slow = runtime.spawn_blocking([&] {
        release.wait();
        return 7;
    });
    // The single worker stays free while the blocking task waits.
    std::promise<void> ran;
    // With a single worker, this task runs within five seconds only if the waiting blocking task
    // sits on the other pool.
    runtime.spawn([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    release.count_down();
    EXPECT_EQ(slow.get(), 7);
}

TEST(Runtime, AnAbnormalEndReachesTheFutureAndTheRunTimeGoesOn) {
    platform::Runtime runtime(1, 2);
    auto failed = runtime.spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(failed.get(), std::runtime_error);
    // The pool loop swallows this exception, and the single worker must still run the next task.
    runtime.spawn([] { throw std::runtime_error("dropped"); });
    std::promise<void> after;
    runtime.spawn([&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Runtime, ManyBlockingTasksRunSideBySide) {
    platform::Runtime runtime(1, 16);
    // The latch opens only once all 16 tasks wait on it at the same time, so the blocking pool
    // must run 16 threads side by side.
    std::latch all(16);
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 16; ++i)
        futures.push_back(runtime.spawn_blocking([&] { all.arrive_and_wait(); }));
    for (auto& f : futures)
        EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
}
