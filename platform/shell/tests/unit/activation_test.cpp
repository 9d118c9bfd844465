// A window's user activation: a real press is good for one request within
// the span, and no more.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/activation.hpp"

namespace platform::shell::core {
namespace {

using namespace std::chrono_literals;

// One step: a press at `at`, or a request at `at` and whether it passes.
struct Step {
    // An offset added to the case's start, not an absolute time.
    std::chrono::milliseconds at;
    bool press = false;
    // Only read for requests; a press step ignores it.
    bool admitted = false;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

TEST(Activation, OnePressAdmitsOneRequestWhileFresh) {
    // These cases fix the rules. A press at 0 admits a request up to 5000ms inclusive, and 5001ms
    // is refused. The first request uses up the press, so later ones fail. Two presses before one
    // request still admit only that one. A press stamped later than the request does not count for
    // it. A request that finds only a stale press clears it, so the next request also fails.
    const Case cases[] = {
        {"nothing pressed", {{0ms}, {4000ms}}},
        {"a click then thirty requests of its handler", {{0ms, true}, {1ms, false, true}, {1ms}, {2ms}, {3ms}}},
        {"a click, then a slow fetch, then the request", {{0ms, true}, {4900ms, false, true}}},
        {"the last moment of the span", {{0ms, true}, {5000ms, false, true}}},
        {"a timer ten seconds later", {{0ms, true}, {10000ms}}},
        {"just past the span", {{0ms, true}, {5001ms}}},
        {"each click its own request", {{0ms, true}, {10ms, false, true}, {20ms, true}, {30ms, false, true}, {40ms}}},
        {"a later press renews a stale one", {{0ms, true}, {6000ms, true}, {6100ms, false, true}}},
        {"a stale press is gone once asked", {{0ms, true}, {6000ms}, {6001ms}}},
        {"two presses, one request", {{0ms, true}, {5ms, true}, {6ms, false, true}, {7ms}}},
        {"a press stamped after the request", {{100ms, true}, {50ms}}},
    };
    // A fixed starting point one hour from the clock's zero; every step's offset is added to it.
    const Clock::time_point start{std::chrono::hours(1)};
    for (const auto& c : cases) {
        // Each case gets a new Activation, so no press carries over from one case to the next.
        Activation activation;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            if (step.press) {
                activation.pressed(start + step.at);
                continue;
            }
            EXPECT_EQ(activation.consume(start + step.at), step.admitted) << c.name << ", step " << i;
        }
    }
}

TEST(Activation, TheSpanIsFiveSeconds) {
    // The default span is activation_span, and the constructor can take another. With a 1s span
    // and a press at start, a request at start+1001ms is past the span and refused.
    EXPECT_EQ(activation_span, 5s);
    Activation shorter(1s);
    const Clock::time_point start{};
    shorter.pressed(start);
    EXPECT_FALSE(shorter.consume(start + 1001ms));
}

} // namespace
} // namespace platform::shell::core
