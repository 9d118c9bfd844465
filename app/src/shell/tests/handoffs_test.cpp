// The bound on hand-offs that no user action started: a burst of three, one
// more each second, the same address once in five seconds, and refusals said
// at most once a second.

#include "shell/handoffs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using shell::Clock;
using shell::HandoffLimiter;

struct Step {
    std::chrono::milliseconds at;
    std::string url;
    bool pass;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

std::string a(int n) {
    return "https://elsewhere.example/" + std::to_string(n);
}

TEST(HandoffLimiter, ABurstOfThreeThenOneASecondAndTheSameAddressOnce) {
    const Case cases[] = {
        {"a burst of three, then refused",
         {{0ms, a(1), true}, {0ms, a(2), true}, {0ms, a(3), true}, {0ms, a(4), false}, {999ms, a(5), false}}},
        {"one more each second",
         {{0ms, a(1), true},
          {0ms, a(2), true},
          {0ms, a(3), true},
          {1000ms, a(4), true},
          {1500ms, a(5), false},
          {2000ms, a(6), true},
          {2000ms, a(7), false}}},
        {"a quiet spell fills the bucket to three, not more",
         {{0ms, a(1), true},
          {60000ms, a(2), true},
          {60000ms, a(3), true},
          {60000ms, a(4), true},
          {60000ms, a(5), false}}},
        {"the part of a second left over counts",
         {{0ms, a(1), true},
          {0ms, a(2), true},
          {0ms, a(3), true},
          {1500ms, a(4), true},
          {2000ms, a(5), true},
          {2000ms, a(6), false}}},
        {"the same address within five seconds once",
         {{0ms, a(1), true}, {100ms, a(1), false}, {4999ms, a(1), false}, {5000ms, a(1), true}}},
        {"a repeat takes no token", {{0ms, a(1), true}, {0ms, a(1), false}, {0ms, a(2), true}, {0ms, a(3), true}}},
        {"a refused address is not remembered",
         {{0ms, a(1), true}, {0ms, a(2), true}, {0ms, a(3), true}, {0ms, a(4), false}, {1000ms, a(4), true}}},
        {"a clock that goes back starts over",
         {{5000ms, a(1), true}, {5000ms, a(2), true}, {5000ms, a(3), true}, {1000ms, a(4), false}}},
    };
    const Clock::time_point start{std::chrono::hours(1)};
    for (const auto& c : cases) {
        HandoffLimiter limiter;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            EXPECT_EQ(limiter.admit(step.url, start + step.at).pass, step.pass) << c.name << ", step " << i;
        }
    }
}

// Forty timer navigations in two seconds, as a launcher page makes them: the
// burst and one more token pass, and two lines are said.
TEST(HandoffLimiter, AFloodPassesAtTheBoundAndIsSaidOnceASecond) {
    HandoffLimiter limiter;
    const Clock::time_point start{std::chrono::hours(1)};
    std::size_t passed = 0;
    std::vector<std::size_t> said;
    for (int i = 0; i < 40; ++i) {
        const auto decision = limiter.admit(a(i), start + i * 50ms);
        passed += decision.pass;
        if (decision.say_refused) said.push_back(*decision.say_refused);
        EXPECT_FALSE(decision.pass && decision.say_refused);
    }
    EXPECT_EQ(passed, 3u + 1u); // the burst, and one at 1 s; 2 s is not reached
    // The first refusal (150 ms) is said at once; the next line, a second
    // later (1150 ms), counts the nineteen since; the sixteen after it wait
    // for a refusal a second later still.
    EXPECT_EQ(said, (std::vector<std::size_t>{1, 19}));
    EXPECT_NE(shell::refused_line(19).find("refused 19 addresses"), std::string::npos);
}

} // namespace
