// Calls made at document start, by scripts that may run before the shell's
// listening half in the same frame: every one is delivered once, in the order
// made, in the main frame and an inner frame, and every promise settles.

#include <algorithm>
#include <map>
#include <numeric>

#include "web_test.hpp"

namespace kelmora::test {
namespace {

using namespace platform::shell;
using nlohmann::json;

constexpr int early_calls = 40;

// Every fifth call names no command, so rejections are among the answers.
constexpr std::string_view early_script_text = R"js(
(() => {
  const frame = window === window.top ? "main" : "inner";
  const settled = [];
  const calls = [];
  for (let n = 0; n < COUNT; ++n) {
    const command = n % 5 === 4 ? "unknown" : "early";
    calls.push(__kelmoraInvoke(command, { frame, n }).then(
      (value) => settled.push({ n, ok: value }),
      (error) => settled.push({ n, err: error })));
  }
  Promise.all(calls).then(() => __kelmoraInvoke("early-done", { frame, settled }));
})();
)js";

std::string early_script() {
    std::string script(early_script_text);
    script.replace(script.find("COUNT"), 5, std::to_string(early_calls));
    return script;
}

struct Seen {
    Inbox<CommandRequest> calls;
};

PageCommandHandler handler(std::shared_ptr<Seen> seen) {
    return [seen](const AppHandle&, const CommandRequest& request, Responder responder) {
        seen->calls.push(request);
        if (request.command == "unknown") return false;
        responder.resolve(request.command == "early" ? std::get<json>(request.payload) : json(nullptr));
        return true;
    };
}

std::size_t count_of(const std::vector<CommandRequest>& calls, std::string_view command) {
    return std::size_t(std::ranges::count(calls, command, &CommandRequest::command));
}

// Runs `driver` on the shell's pages, with every page command recorded in
// what it gets as `seen`.
[[noreturn]] void run_recorded(std::function<void(const AppHandle&, const HttpsServer&, Seen&)> driver) {
    private_environment();
    auto server = serve_files(pages_dir());
    auto seen = std::make_shared<Seen>();
    AppBuilder builder;
    builder.on_page_command(handler(seen));
    run_scenario(std::move(builder),
                 [&server, seen, driver = std::move(driver)](const AppHandle& app) { driver(app, server, *seen); });
}

void early_calls_scenario() {
    run_recorded([](const AppHandle& app, const HttpsServer& server, Seen& seen) {
        ASSERT_TRUE(WindowBuilder(app, "main", WindowUrl::external(server.url("/early.html")))
                        .initialization_script_for_all_frames(early_script())
                        .build());
        ASSERT_TRUE(seen.calls.wait([](const auto& calls) { return count_of(calls, "early-done") >= 2; }))
            << "early calls left unsettled; calls seen: " << seen.calls.items().size();
        const auto calls = seen.calls.items();

        const std::map<std::string, std::string> url_of{{"main", server.url("/early.html")},
                                                        {"inner", server.url("/early_inner.html", "127.0.0.1")}};
        for (const auto& [frame, url] : url_of) {
            SCOPED_TRACE(frame);
            // Delivered once each, in the order made, with the frame's own address.
            std::vector<int> order;
            for (const auto& call : calls) {
                const auto& payload = std::get<json>(call.payload);
                if (call.command == "early-done" || payload.value("frame", "") != frame) continue;
                EXPECT_EQ(call.url, url);
                order.push_back(payload["n"].get<int>());
            }
            std::vector<int> made(early_calls);
            std::iota(made.begin(), made.end(), 0);
            EXPECT_EQ(order, made);

            // Every promise settled with its own answer; the answers are
            // given at once, so they come back in the order asked.
            const auto done = std::ranges::find_if(calls, [&](const auto& call) {
                return call.command == "early-done" && std::get<json>(call.payload)["frame"] == frame;
            });
            ASSERT_NE(done, calls.end());
            json expected = json::array();
            for (int n = 0; n < early_calls; ++n) {
                if (n % 5 == 4)
                    expected.push_back({{"n", n}, {"err", "command unknown not found"}});
                else
                    expected.push_back({{"n", n}, {"ok", {{"frame", frame}, {"n", n}}}});
            }
            EXPECT_EQ(std::get<json>(done->payload)["settled"], expected);
        }
    });
}

TEST(EarlyCalls, CallsMadeAtDocumentStartAreDeliveredInOrderAndAllSettle) {
    KELMORA_IN_CHILD(early_calls_scenario());
}

void unheard_scenario() {
    run_recorded([](const AppHandle& app, const HttpsServer& server, Seen& seen) {
        ASSERT_TRUE(WindowBuilder(app, "main", WindowUrl::external(server.url("/unheard.html"))).build());
        ASSERT_TRUE(seen.calls.wait([](const auto& calls) { return count_of(calls, "unheard-done") >= 1; }));
        const auto calls = seen.calls.items();
        const auto& report = std::get<json>(calls.back().payload);
        EXPECT_EQ(report["swallowed"], (json{{"err", "the shell is not listening for page commands in this frame"}}));
        EXPECT_EQ(report["outer"], nullptr);
        EXPECT_EQ(report["nested"], nullptr);

        // The swallowed call never arrived; the nested one came once, after
        // the call whose sending it interrupted.
        std::vector<json> payloads;
        for (const auto& call : calls)
            payloads.push_back(std::get<json>(call.payload));
        EXPECT_EQ(payloads, (std::vector<json>{{{"outer", true}}, {{"nested", true}}, report}));
    });
}

TEST(EarlyCalls, ACallNobodyTakesIsRejectedOnceThePageIsParsed) {
    KELMORA_IN_CHILD(unheard_scenario());
}

} // namespace
} // namespace kelmora::test
