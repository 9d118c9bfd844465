/*
 * Checks the oneshot channel: a single value crosses threads, and only the first send is kept. A
 * wait ends empty on timeout or once every sender is gone. A send after the receiver is gone
 * returns false, and a value sent before the senders went is still received.
 */
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/notifications/oneshot.hpp"

using namespace std::chrono_literals;
using platform::notifications::oneshot;

TEST(OneShot, CarriesOneAnswerFromAnotherThread) {
    auto [tx, rx] = oneshot<std::string>();
    std::thread sender([tx = tx] { EXPECT_TRUE(tx.send("answer")); });
    EXPECT_EQ(rx.wait_for(10s), "answer");
    sender.join();
}

TEST(OneShot, KeepsTheFirstAnswerOnly) {
    auto [tx, rx] = oneshot<int>();
    EXPECT_TRUE(tx.send(1));
    // A second send returns false and leaves the first value in place.
    EXPECT_FALSE(tx.send(2));
    EXPECT_EQ(rx.wait_for(0ms), 1);
}

TEST(OneShot, GivesNothingWhenNoAnswerComesInTime) {
    auto [tx, rx] = oneshot<int>();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.wait_for(50ms), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(OneShot, LateAnswerAfterTheReceiverIsGoneIsDropped) {
    auto [tx, rx] = oneshot<std::string>();
    auto late = tx;
    {
        auto receiver = std::move(rx);
        EXPECT_EQ(receiver.wait_for(1ms), std::nullopt);
    }
    // The receiver and its frame are gone; the sender still owns the state.
    std::thread sender([late] { EXPECT_FALSE(late.send("too late")); });
    sender.join();
}

TEST(OneShot, StopsWaitingWhenEverySenderIsGone) {
    auto [tx, rx] = oneshot<int>();
    // Moving tx into a local destroys the last sender when the lambda ends; the wait then returns
    // empty long before its 30s limit.
    std::thread dropper([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        auto gone = std::move(tx);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.wait_for(30s), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    dropper.join();
}

TEST(OneShot, AnswerSentBeforeTheSendersWentIsStillReceived) {
    auto [tx, rx] = oneshot<int>();
    {
        auto only = std::move(tx);
        EXPECT_TRUE(only.send(7));
    }
    // A value sent before the sender was destroyed stays readable without waiting.
    EXPECT_EQ(rx.wait_for(0ms), 7);
}
