// The limit on lines about dropped page commands: a burst goes out, then the
// rate holds however fast lines come, and every line left out is counted once.

#include <gtest/gtest.h>

#include "core/line_limit.hpp"

namespace {

using platform::shell::core::LineLimit;
using namespace std::chrono_literals;

struct Tally {
    std::uint64_t printed = 0;
    std::uint64_t summarised = 0;
};

// `count` lines, one each `gap`, from `start`.
Tally feed(LineLimit& limit, LineLimit::Clock::time_point start, std::uint64_t count, LineLimit::Clock::duration gap) {
    Tally tally;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto verdict = limit.take(start + i * gap);
        tally.printed += verdict.print ? 1 : 0;
        tally.summarised += verdict.held_back;
    }
    return tally;
}

TEST(LineLimit, ABurstGoesOutThenTheRateHoldsAndEveryLineIsCounted) {
    const LineLimit::Clock::time_point start{};
    struct Case {
        const char* name;
        std::uint64_t count;
        LineLimit::Clock::duration gap;
        std::uint64_t most_printed;
    };
    // 100,000 lines in 10 s is what a page managed; two a second after a
    // burst of ten is the rule.
    const Case cases[] = {
        {"all at one instant", 10'000, 0ns, 10},
        {"a flood over ten seconds", 100'000, 100us, 10 + 20},
        {"one a second", 30, 1s, 30},
        {"a few, slowly", 4, 10ms, 4},
    };
    for (const auto& c : cases) {
        LineLimit limit;
        const auto tally = feed(limit, start, c.count, c.gap);
        EXPECT_LE(tally.printed, c.most_printed) << c.name;
        EXPECT_GE(tally.printed, std::min<std::uint64_t>(c.count, 10)) << c.name;
        // Printed, summarised before a printed line, or still held for the
        // final summary: each line exactly once.
        EXPECT_EQ(tally.printed + tally.summarised + limit.take_held_back(), c.count) << c.name;
        EXPECT_EQ(limit.take_held_back(), 0u) << c.name;
    }
}

TEST(LineLimit, AfterAQuietSpellTheNextLineCarriesTheCountOfThoseLeftOut) {
    LineLimit limit(2, 1s);
    const LineLimit::Clock::time_point start{};
    EXPECT_TRUE(limit.take(start).print);
    EXPECT_TRUE(limit.take(start).print);
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE(limit.take(start + 10ms).print);
    const auto next = limit.take(start + 1s);
    EXPECT_TRUE(next.print);
    EXPECT_EQ(next.held_back, 7u);
    // The allowance refills to the burst, no further, however long the quiet.
    const auto later = start + 24h;
    EXPECT_TRUE(limit.take(later).print);
    EXPECT_TRUE(limit.take(later).print);
    EXPECT_FALSE(limit.take(later).print);
}

TEST(LineLimit, AClockThatGoesBackEarnsNothing) {
    LineLimit limit(1, 1s);
    const LineLimit::Clock::time_point start = LineLimit::Clock::time_point{} + 1h;
    EXPECT_TRUE(limit.take(start).print);
    EXPECT_FALSE(limit.take(start - 30min).print);
    EXPECT_FALSE(limit.take(start + 500ms).print);
    EXPECT_TRUE(limit.take(start + 1s).print);
}

} // namespace
