// The offline page in a real web view: served through the asset scheme from
// the compiled-in table, trying a real local HTTPS server.

#include <gtest/gtest.h>

#include <cstdlib>

#include "page_fixture.hpp"

using namespace web;
using nlohmann::json;

namespace {

const std::string opening = "Opening Kelmora Trading\u2026";
const std::string unreachable = "Kelmora Trading cannot be reached at the moment.";

const json trying_first{{"status", opening}, {"help_hidden", true}, {"retry_hidden", true}};
const json trying_again{{"status", opening}, {"help_hidden", false}, {"retry_hidden", true}};
const json cannot_reach{{"status", unreachable}, {"help_hidden", false}, {"retry_hidden", false}};

class OfflinePageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Private folders: tests run side by side under ctest -j.
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
            setenv(var, (dir_.path() / var).c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
    }

    HttpsServer& serve(std::vector<Answer> plan) {
        server_.emplace(dir_.path() / "ca", std::move(plan));
        return *server_;
    }
    OfflinePage& open(bool with_address = true) {
        const std::string origin = server_ ? server_->origin() : "https://127.0.0.1:9";
        page_.emplace(dir_.path() / "ca", with_address ? std::optional(origin + "/") : std::nullopt, origin);
        return *page_;
    }
    bool wait_state(const json& want, std::chrono::milliseconds limit) {
        return wait_for([&] { return page_->state() == want; }, limit);
    }
    bool wait_left(std::chrono::milliseconds limit) {
        const std::string dashboard = server_->origin() + "/";
        return wait_for([&] { return page_->uri() == dashboard; }, limit);
    }

    TempDir dir_;
    std::optional<HttpsServer> server_;
    std::optional<OfflinePage> page_; // destroyed before the server
};

} // namespace

TEST_F(OfflinePageTest, AnyAnswerEvenAnErrorStatusOpensTheDashboardForGood) {
    auto& server = serve({Answer::error_500});
    auto& page = open();
    ASSERT_TRUE(wait_left(20s)) << page.uri();
    EXPECT_FALSE(page.can_go_back()) << "going back must not lead to the offline page";
    EXPECT_EQ(server.requests(), 2u) << "one reachability request, then the page itself";
}

TEST_F(OfflinePageTest, ShowsItCannotReachAndTriesAgainOnTheButton) {
    auto& server = serve({Answer::drop, Answer::stall, Answer::error_500});
    auto& page = open();
    ASSERT_TRUE(wait_state(cannot_reach, 20s)) << page.state();
    EXPECT_EQ(server.requests(), 1u);

    page.eval("document.getElementById('retry').click()");
    ASSERT_TRUE(wait_for([&] { return server.requests() == 2; }, 10s));
    // The help line stays once shown; the status and button go back.
    EXPECT_EQ(page.state(), trying_again);

    // One try at a time: clicks and "online" events during a try start nothing.
    page.eval("document.getElementById('retry').click(); window.dispatchEvent(new Event('online'))");
    wait_for([] { return false; }, 500ms);
    EXPECT_EQ(server.requests(), 2u);

    server.release();
    ASSERT_TRUE(wait_left(20s)) << page.uri();
    EXPECT_FALSE(page.can_go_back());
}

TEST_F(OfflinePageTest, AnOnlineEventWhileUnreachableTriesAtOnce) {
    auto& server = serve({Answer::drop, Answer::error_500});
    auto& page = open();
    ASSERT_TRUE(wait_state(cannot_reach, 20s)) << page.state();
    page.eval("window.dispatchEvent(new Event('online'))");
    ASSERT_TRUE(wait_left(5s)) << "the next timer tick is 10 s away; only the event can explain this";
    EXPECT_EQ(server.requests(), 3u);
}

TEST_F(OfflinePageTest, TriesAgainByItselfOnTheTimer) {
    auto& server = serve({Answer::drop, Answer::error_500});
    auto& page = open();
    ASSERT_TRUE(wait_state(cannot_reach, 20s)) << page.state();
    const auto failed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_left(15s)) << page.uri();
    EXPECT_GT(std::chrono::steady_clock::now() - failed_at, 5s) << "the retry came from the 10 s timer";
    EXPECT_EQ(server.requests(), 3u);
}

TEST_F(OfflinePageTest, GivesUpOnATryAfterFifteenSecondsAndTimerTicksDuringItDoNothing) {
    auto& server = serve({Answer::stall});
    auto& page = open();
    ASSERT_TRUE(wait_for([&] { return server.requests() == 1; }, 10s));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_state(cannot_reach, 25s)) << page.state();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GT(took, 13s);
    EXPECT_LT(took, 19s);
    EXPECT_EQ(server.requests(), 1u) << "the tick at 10 s fell inside the try";
}

TEST_F(OfflinePageTest, WithoutTheAddressGlobalItWaitsQuietly) {
    auto& server = serve({Answer::error_500});
    auto& page = open(/*with_address=*/false);
    EXPECT_EQ(page.state(), trying_first);
    wait_for([] { return false; }, 1s);
    EXPECT_EQ(page.state(), trying_first);
    EXPECT_EQ(server.requests(), 0u);
}

TEST_F(OfflinePageTest, LoadsItsOwnFilesUnderTheServedPolicy) {
    serve({Answer::stall});
    auto& page = open(/*with_address=*/false);
    EXPECT_EQ(page.eval("document.documentElement.lang + '|' + document.title"), "en-AU|Kelmora Trading");
    EXPECT_EQ(page.eval("document.querySelector('img').naturalWidth > 0 && document.querySelector('img').alt"),
              "Kelmora Trading");
    EXPECT_EQ(page.eval("getComputedStyle(document.body).backgroundColor"), "rgb(31, 31, 31)");
    EXPECT_EQ(page.eval("document.getElementById('help').textContent"),
              "Check that this computer is connected to the internet. The app keeps trying by itself.");
    EXPECT_EQ(page.eval("document.getElementById('retry').textContent"), "Try again");
    EXPECT_EQ(page.eval("JSON.stringify(window.__violations)"), "[]");

    // The policy is in force: an origin outside connect-src is blocked.
    page.eval("fetch('https://127.0.0.1:9/').catch(() => {})");
    EXPECT_TRUE(wait_for([&] { return page.eval("window.__violations.length") == "1"; }, 5s))
        << page.eval("JSON.stringify(window.__violations)").value_or("?");
}
