// What the program itself spends on one page command, beside the engine's
// message round trip: reading the posted call, the access decision on the
// calling page's address, and writing the answer. The side-by-side benchmark
// measures the whole round trip against a bare script message.

#include <benchmark/benchmark.h>

#include <string>

#include "config/access_list.hpp"
#include "core/invoke.hpp"
#include "platform/acl/decision.hpp"

namespace {

namespace core = platform::shell::core;
namespace acl = platform::acl;

constexpr std::string_view key = "0123456789abcdef0123456789abcdef";
const std::string posted =
    "https://app.kelmora.trade/markets/BTC-EUR?interval=1h#depth\n"
    R"({"id":4711,"key":"0123456789abcdef0123456789abcdef","cmd":"notification_permission","payload":{}})";

const acl::AccessControl& gate() {
    static const acl::AccessControl control(*acl::resolve({config::app_manifest()},
                                                          {config::dashboard_capability("https://app.kelmora.trade")},
                                                          config::url_patterns()),
                                            acl::LocalPages{{"kelmora"}}, std::string(key));
    return control;
}

void read_call(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(core::parse_invoke(posted, key));
}
BENCHMARK(read_call);

void access_decision(benchmark::State& state) {
    const auto message = *core::parse_invoke(posted, key);
    for (auto _ : state)
        benchmark::DoNotOptimize(gate().decide({.command = message.command,
                                                .window_label = "main",
                                                .webview_label = "main",
                                                .page_url = message.url,
                                                .invoke_key = key}));
}
BENCHMARK(access_decision);

void write_answer(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(core::encode_answer(nlohmann::json(4711), nlohmann::json("granted")));
}
BENCHMARK(write_answer);

// All three, as one call passes them.
void whole_call(benchmark::State& state) {
    for (auto _ : state) {
        auto message = core::parse_invoke(posted, key);
        auto decision = gate().decide({.command = message->command,
                                       .window_label = "main",
                                       .webview_label = "main",
                                       .page_url = message->url,
                                       .invoke_key = key});
        benchmark::DoNotOptimize(decision);
        benchmark::DoNotOptimize(core::encode_answer(message->id, nlohmann::json("granted")));
    }
}
BENCHMARK(whole_call);

} // namespace

BENCHMARK_MAIN();
