// The offline page in a real web view: served through the asset scheme from
// the compiled-in table with the policy the program serves, trying the local
// test server as the live address.

#include <gtest/gtest.h>

#include <optional>

#include "harness/web_view.hpp"
#include "offline/assets.hpp"
#include "platform/assets/serve.hpp"

namespace {

using namespace std::chrono_literals;
using kelmora::test::eventually_on_main_context;
using kelmora::test::Stall;
using nlohmann::json;
using web::HttpsServer;
using web::Route;

const std::string opening = "Opening Kelmora Trading\u2026";
const std::string unreachable = "Kelmora Trading cannot be reached at the moment.";

const json trying_first{{"status", opening}, {"help_hidden", true}, {"retry_hidden", true}};
const json trying_again{{"status", opening}, {"help_hidden", false}, {"retry_hidden", true}};
const json cannot_reach{{"status", unreachable}, {"help_hidden", false}, {"retry_hidden", false}};

// How the live address answers. Any answer at all, an error too, counts as
// reachable.
const Route server_error{.status = 500,
                         .headers = {{"Content-Type", "text/html"}},
                         .body = "<!doctype html><title>dashboard</title><p>server error"};
// The connection closes unanswered: the fetch fails at once.
const Route dropped{.drop_after = 0};
// The request waits until the route is replaced, then gets the new answer.
const Route held{.stall = Stall::head};

constexpr char record_violations[] = "window.__violations = [];"
                                     "document.addEventListener('securitypolicyviolation',"
                                     " e => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));";

class OfflinePageTest : public ::testing::Test {
  protected:
    // The live address, answering as `route`.
    HttpsServer& serve(Route route) {
        server_.emplace(HttpsServer::must_start({.routes = {{"/", std::move(route)}}, .host = "127.0.0.1"}));
        return *server_;
    }
    // Changes how it answers; held requests then get the new answer.
    void answer(Route route) { ASSERT_TRUE(server_->set_route("/", std::move(route))); }
    std::size_t requests() const { return server_->requests().size(); }

    // The offline page as the program shows it: `with_address` sets what the
    // page bridge would put in __kelmoraDesktopAddress; the live origin goes
    // into the policy.
    web::WebView& open(bool with_address = true) {
        const std::string origin = server_ ? server_->origin() : "https://127.0.0.1:9";
        page_.emplace(web::WebView::Options{.window = web::Window::toplevel, .width = 800, .height = 600});
        const std::string policy =
            "default-src 'self'; img-src 'self'; style-src 'self'; connect-src 'self' ipc: http://ipc.localhost " +
            origin + " http://localhost:*";
        page_->register_scheme("kelmora", [policy](const std::string& uri) -> std::optional<web::Resource> {
            auto served = platform::assets::serve_uri(offline::asset_table(), uri, policy);
            web::Resource resource;
            for (const auto& [name, value] : served.headers)
                if (name == "Content-Type") resource.mime_type = value;
            resource.body = std::move(served.body);
            resource.status = served.status;
            resource.headers = std::move(served.headers);
            return resource;
        });
        if (server_) {
            EXPECT_TRUE(page_->trust_test_server(*server_));
        }
        page_->add_script(record_violations, web::Frames::top_only);
        if (with_address)
            page_->add_script("window.__kelmoraDesktopAddress = " + json(origin + "/").dump() + ";",
                              web::Frames::top_only);
        const auto loaded = page_->load("kelmora://localhost/");
        // A page that finds the address at once may replace itself before its
        // own load has finished.
        EXPECT_TRUE(loaded || page_->uri() != "kelmora://localhost/") << loaded.error().message;
        return *page_;
    }

    // Status text, and whether the help line and the button are hidden.
    json state() {
        return page_
            ->run("return {status: document.getElementById('status').textContent,"
                  " help_hidden: document.getElementById('help').hidden,"
                  " retry_hidden: document.getElementById('retry').hidden}")
            .value_or(nullptr);
    }
    bool wait_state(const json& want, std::chrono::milliseconds limit) {
        return eventually_on_main_context([&] { return state() == want; }, limit);
    }
    bool wait_left(std::chrono::milliseconds limit) {
        const std::string dashboard = server_->origin() + "/";
        return eventually_on_main_context([&] { return page_->uri() == dashboard; }, limit);
    }
    bool can_go_back() const { return webkit_web_view_can_go_back(page_->view()); }
    // Lets the page run for `span` while nothing is expected to happen.
    static void idle(std::chrono::milliseconds span) {
        eventually_on_main_context([] { return false; }, span);
    }

    std::optional<HttpsServer> server_;
    std::optional<web::WebView> page_; // destroyed before the server
};

} // namespace

TEST_F(OfflinePageTest, AnyAnswerEvenAnErrorStatusOpensTheDashboardForGood) {
    serve(server_error);
    auto& page = open();
    ASSERT_TRUE(wait_left(20s)) << page.uri();
    EXPECT_FALSE(can_go_back()) << "going back must not lead to the offline page";
    EXPECT_EQ(requests(), 2u) << "one reachability request, then the page itself";
}

TEST_F(OfflinePageTest, ShowsItCannotReachAndTriesAgainOnTheButton) {
    serve(dropped);
    auto& page = open();
    ASSERT_TRUE(wait_state(cannot_reach, 20s)) << state();
    EXPECT_EQ(requests(), 1u);

    answer(held);
    ASSERT_TRUE(page.run("document.getElementById('retry').click()"));
    ASSERT_TRUE(eventually_on_main_context([&] { return requests() == 2; }, 10s));
    // The help line stays once shown; the status and button go back.
    EXPECT_EQ(state(), trying_again);

    // One try at a time: clicks and "online" events during a try start nothing.
    ASSERT_TRUE(page.run("document.getElementById('retry').click(); window.dispatchEvent(new Event('online'))"));
    idle(500ms);
    EXPECT_EQ(requests(), 2u);

    answer(server_error); // releases the held request
    ASSERT_TRUE(wait_left(20s)) << page.uri();
    EXPECT_FALSE(can_go_back());
}

TEST_F(OfflinePageTest, AnOnlineEventWhileUnreachableTriesAtOnce) {
    serve(dropped);
    auto& page = open();
    ASSERT_TRUE(wait_state(cannot_reach, 20s)) << state();
    answer(server_error);
    ASSERT_TRUE(page.run("window.dispatchEvent(new Event('online'))"));
    ASSERT_TRUE(wait_left(5s)) << "the next timer tick is 10 s away; only the event can explain this";
    EXPECT_EQ(requests(), 3u);
}

TEST_F(OfflinePageTest, TriesAgainByItselfOnTheTimer) {
    serve(dropped);
    auto& page = open();
    ASSERT_TRUE(wait_state(cannot_reach, 20s)) << state();
    answer(server_error);
    const auto failed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_left(15s)) << page.uri();
    EXPECT_GT(std::chrono::steady_clock::now() - failed_at, 5s) << "the retry came from the 10 s timer";
    EXPECT_EQ(requests(), 3u);
}

TEST_F(OfflinePageTest, GivesUpOnATryAfterFifteenSecondsAndTimerTicksDuringItDoNothing) {
    serve(held);
    open();
    ASSERT_TRUE(eventually_on_main_context([&] { return requests() == 1; }, 10s));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_state(cannot_reach, 25s)) << state();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GT(took, 13s);
    EXPECT_LT(took, 19s);
    EXPECT_EQ(requests(), 1u) << "the tick at 10 s fell inside the try";
}

TEST_F(OfflinePageTest, WithoutTheAddressGlobalItWaitsQuietly) {
    serve(server_error);
    open(/*with_address=*/false);
    EXPECT_EQ(state(), trying_first);
    idle(1s);
    EXPECT_EQ(state(), trying_first);
    EXPECT_EQ(requests(), 0u);
}

TEST_F(OfflinePageTest, LoadsItsOwnFilesUnderTheServedPolicy) {
    serve(held);
    auto& page = open(/*with_address=*/false);
    const auto value = [&](const char* script) { return page.evaluate(script).value_or(nullptr); };
    EXPECT_EQ(value("document.documentElement.lang + '|' + document.title"), "en-AU|Kelmora Trading");
    EXPECT_EQ(value("document.querySelector('img').naturalWidth > 0 && document.querySelector('img').alt"),
              "Kelmora Trading");
    EXPECT_EQ(value("getComputedStyle(document.body).backgroundColor"), "rgb(31, 31, 31)");
    EXPECT_EQ(value("document.getElementById('help').textContent"),
              "Check that this computer is connected to the internet. The app keeps trying by itself.");
    EXPECT_EQ(value("document.getElementById('retry').textContent"), "Try again");
    EXPECT_EQ(value("JSON.stringify(window.__violations)"), "[]");

    // The policy is in force: an origin outside connect-src is blocked.
    ASSERT_TRUE(page.run("fetch('https://127.0.0.1:9/').catch(() => {})"));
    EXPECT_TRUE(eventually_on_main_context([&] { return value("window.__violations.length") == 1; }, 5s))
        << value("JSON.stringify(window.__violations)");
}
