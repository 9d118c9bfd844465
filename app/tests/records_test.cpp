/*
 * Tests the notification permission words and the shell page's start state. The pending slot keeps
 * only the latest press and hands it out once. Link-window numbers count up from one with no
 * repeats, even when eight threads draw them at once.
 */
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "notify/records.hpp"
#include "shell/page.hpp"

TEST(Permission, Words) {
    EXPECT_EQ(notify::word(notify::Permission::Granted), "granted");
    EXPECT_EQ(notify::word(notify::Permission::Denied), "denied");
    EXPECT_EQ(notify::word(notify::Permission::Default), "default");
    // The permission enum fits in a single byte.
    static_assert(sizeof(notify::Permission) == 1);
}

TEST(Page, StartsEmptyAndNumbersLinkWindowsFromOne) {
    shell::Page page;
    EXPECT_FALSE(page.pending.take());
    EXPECT_FALSE(page.ready.load());
    EXPECT_EQ(page.next_link_number(), 1u);
    EXPECT_EQ(page.next_link_number(), 2u);
}

TEST(Page, HoldsAtMostOnePressAndHandsItOutOnce) {
    shell::Page page;
    page.pending.put({"a", std::nullopt});
    page.pending.put({"b", std::string("/x")});
    auto press = page.pending.take();
    ASSERT_TRUE(press);
    // The second put replaced the first, so only "b" with its path comes back.
    EXPECT_EQ(*press, (notify::Pressed{"b", std::string("/x")}));
    EXPECT_FALSE(page.pending.take());
}

TEST(Page, LinkNumbersAreUniqueAcrossThreads) {
    shell::Page page;
    std::vector<std::uint64_t> seen(800);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                seen[t * 100 + i] = page.next_link_number();
        });
    for (auto& th : threads)
        th.join();
    // Sorted, the 800 draws must run exactly 1 to 800, so any repeat or gap fails.
    std::sort(seen.begin(), seen.end());
    for (std::uint64_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], i + 1);
}
