// Parse plus Address::owns, as every navigation and page command does, and
// the access list's pattern test on the calling page's URL.

#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "address/address.hpp"
#include "platform/url_pattern.hpp"

namespace {

// What the web view hands over: canonical URLs, mostly of the dashboard.
constexpr std::array<std::string_view, 8> navigations = {
    "https://app.kelmora.trade/",
    "https://app.kelmora.trade/markets/BTC-EUR?interval=1h#depth",
    "https://app.kelmora.trade/orders/open",
    "https://app.kelmora.trade/portfolio?currency=EUR",
    "https://www.kelmora.trade/help/fees",
    "https://accounts.example-bank.com/oauth/authorize?client_id=kelmora&state=af83c2",
    "kelmora://localhost/index.html",
    "about:blank",
};

// Parsed once on first use and shared by the benchmarks that test ownership. The parse result is
// dereferenced without a check.
const address::Address& live() {
    static const auto address = *address::Address::parse("https://app.kelmora.trade");
    return address;
}

// Cycles through the eight navigations, so each timed step parses one URL and asks the live
// address whether it owns it. A failed parse, such as a text that does not parse, skips owns.
void parse_and_owns(benchmark::State& state) {
    const auto& address = live();
    std::size_t i = 0;
    for (auto _ : state) {
        auto url = platform::url::Url::parse(navigations[i++ % navigations.size()]);
        benchmark::DoNotOptimize(url && address.owns(*url));
    }
    // Items per second then counts navigations handled.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(parse_and_owns);

// Times the parse cost alone on the same inputs, so it can be set against parse_and_owns.
void parse_only(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        auto url = platform::url::Url::parse(navigations[i++ % navigations.size()]);
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(parse_only);

void owns_only(benchmark::State& state) {
    const auto& address = live();
    // Parsing happens before the timed loop, so only owns is measured. Every text in the list must
    // parse, since each result is dereferenced.
    std::vector<platform::url::Url> urls;
    for (auto text : navigations)
        urls.push_back(*platform::url::Url::parse(text));
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(address.owns(urls[i++ % urls.size()]));
}
BENCHMARK(owns_only);

// A blob URL costs a second parse for its inner URL.
void parse_and_owns_blob(benchmark::State& state) {
    const auto& address = live();
    for (auto _ : state) {
        // One fixed blob URL each iteration, whose inner address sits on the live host.
        auto url = platform::url::Url::parse("blob:https://app.kelmora.trade/5f0c1d2e-8a4b-4c5d-9e6f-0a1b2c3d4e5f");
        benchmark::DoNotOptimize(url && address.owns(*url));
    }
}
BENCHMARK(parse_and_owns_blob);

void parse_and_match_live_pattern(benchmark::State& state) {
    // The pattern is compiled once, outside the timed loop. Each step then times a parse plus the
    // match on the same cycling inputs as parse_and_owns, so the two ways of judging a page's
    // address can be compared.
    static const auto pattern = *platform::url::UrlPattern::compile_remote("https://app.kelmora.trade/*");
    std::size_t i = 0;
    for (auto _ : state) {
        auto url = platform::url::Url::parse(navigations[i++ % navigations.size()]);
        benchmark::DoNotOptimize(url && pattern.matches(*url));
    }
}
BENCHMARK(parse_and_match_live_pattern);

} // namespace

BENCHMARK_MAIN();
