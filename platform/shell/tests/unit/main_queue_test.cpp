/*
 * Checks MainQueue, which collects jobs posted from any thread and calls its wake callback when a
 * post finds the queue empty. run_pending runs the jobs in the order they were posted, including
 * jobs posted while the drain is running. A job that throws is dropped, and the others still run.
 * close discards the waiting jobs and releases what they captured, and after that post returns
 * false.
 */
#include "core/main_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace platform::shell::core {
namespace {

TEST(MainQueue, RunsJobsInTheOrderPostedFromManyThreads) {
    std::atomic<int> wakes{0};
    MainQueue queue([&] { ++wakes; });
    std::vector<std::vector<int>> seen(4);
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i)
                queue.post([&, t, i] { seen[t].push_back(i); });
        });
    for (auto& p : posters)
        p.join();
    // All posters have joined, so a single drain sees all 4000 jobs.
    queue.run_pending();
    for (const auto& list : seen) {
        ASSERT_EQ(list.size(), 1000u);
        for (int i = 0; i < 1000; ++i)
            EXPECT_EQ(list[i], i);
    }
    // Only one wake or more is checked, not an exact count.
    EXPECT_GE(wakes.load(), 1);
}

TEST(MainQueue, WakesOnlyWhenTheQueueWasEmpty) {
    int wakes = 0;
    MainQueue queue([&] { ++wakes; });
    queue.post([] {});
    queue.post([] {});
    // The second post finds a job already waiting, so it does not wake again.
    EXPECT_EQ(wakes, 1);
    queue.run_pending();
    queue.post([] {});
    // After the drain the queue is empty again, so the next post wakes it.
    EXPECT_EQ(wakes, 2);
}

TEST(MainQueue, JobsPostedWhileRunningRunInTheSameDrainAfterTheOthers) {
    MainQueue queue([] {});
    std::vector<int> order;
    queue.post([&] {
        order.push_back(1);
        queue.post([&] { order.push_back(3); });
    });
    queue.post([&] { order.push_back(2); });
    queue.run_pending();
    // The nested post runs after the job already queued (2) but within the same run_pending.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, AThrowingJobIsDroppedAndTheRestRun) {
    MainQueue queue([] {});
    int ran = 0;
    queue.post([] { throw 1; });
    queue.post([&] { ++ran; });
    queue.run_pending();
    EXPECT_EQ(ran, 1);
}

TEST(MainQueue, CloseDropsWaitingJobsAndRefusesNewOnes) {
    MainQueue queue([] {});
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    int ran = 0;
    queue.post([&ran, token = std::move(token)] { ++ran; });
    queue.close();
    // The captured token is freed at close itself, not at a later drain.
    EXPECT_TRUE(watch.expired()); // the dropped job released what it held
    EXPECT_FALSE(queue.post([&] { ++ran; }));
    queue.run_pending();
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(queue.closed());
}

} // namespace
} // namespace platform::shell::core
