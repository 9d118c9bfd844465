/*
 * Tests shell::Page. A fresh page has no waiting press, an opened count of zero and is not ready.
 * Its pending slot keeps only the newest press and empties when taken. next_link_number hands out
 * 1, 2, 3 and so on, with no gap or repeat even when many threads draw at once.
 */
#include "shell/page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

TEST(Page, StartsEmptyAndNumbersTheFirstLinkWindowOne) {
    shell::Page page;
    EXPECT_FALSE(page.pending.take());
    EXPECT_EQ(page.opened.load(), 0u);
    EXPECT_FALSE(page.ready.load());
    EXPECT_EQ(page.next_link_number(), 1u);
    EXPECT_EQ(page.next_link_number(), 2u);
}

TEST(Page, ANewerPressReplacesAWaitingOneAndTakingEmptiesIt) {
    shell::Page page;
    page.pending.put({"first", "/a"});
    page.pending.put({"second", std::nullopt});
    EXPECT_EQ(page.pending.take(), (notify::Pressed{"second", std::nullopt}));
    EXPECT_FALSE(page.pending.take());
}

TEST(Page, LinkWindowNumbersAreDistinctUnderContention) {
    shell::Page page;
    constexpr int threads = 8, each = 1000;
    std::vector<std::vector<std::uint64_t>> got(threads);
    {
        // Each thread writes only its own vector, so no lock is needed. The jthreads join when
        // this block ends, so every vector is complete before it is read below.
        std::vector<std::jthread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&page, &mine = got[t]] {
                for (int i = 0; i < each; ++i)
                    mine.push_back(page.next_link_number());
            });
    }
    std::vector<std::uint64_t> all;
    for (const auto& mine : got)
        all.insert(all.end(), mine.begin(), mine.end());
    std::ranges::sort(all);
    ASSERT_EQ(all.size(), std::size_t(threads * each));
    // Sorted, the 8000 draws must be exactly 1 to 8000. Any repeat or gap shifts an entry off its
    // index.
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i], i + 1);
}

} // namespace
