// Notifications of the assembled program, seen from the desktop's side: the
// dashboard's notifications reach the notification service with their title
// and body, one with the same tag takes the earlier one's place, a refused
// program makes the page's notification fail, and pressing a notification
// brings the hidden window forward and tells the page (its click handler, or
// the notification's own link when it has none). A slow service holds
// neither the window nor a second start, and permission questions asked all
// at once make one question.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e_constants.hpp"
#include "harness.hpp"
#include "support/fake_notifications.hpp"

namespace kelmora::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string title(constants::product_name);

// What the page saw, each report once, by name.
const std::string reporting = R"(
const report = (name, value) =>
  fetch("/report?" + encodeURIComponent(JSON.stringify({name, value})), {cache: "no-store"});
const watch = (name, notification) => {
  notification.addEventListener("show", () => report(name + " show", notification.tag));
  notification.addEventListener("error", () => report(name + " error", notification.tag));
};
)";

std::string page(const std::string& script) {
    return R"(<!doctype html><meta charset="utf-8"><title>Dashboard</title><body><script>)" + reporting + script +
           "</script>";
}

// Two notifications with one tag, the second with a click handler; once it
// is clicked, one without a handler whose link is /orders/8.
const std::string dashboard = page(R"(
const first = new Notification("Order filled", {body: "100 KLM at 12.50", tag: "order-7", data: {href: "/orders/7"}});
watch("first", first);
first.addEventListener("show", () => {
  const second = new Notification("Order filled again", {body: "200 KLM at 12.40", tag: "order-7",
                                                         data: {href: "/orders/7"}});
  watch("second", second);
  second.onclick = () => {
    report("second click", location.pathname);
    const third = new Notification("Order cancelled", {body: "order 8", tag: "order-8", data: {href: "/orders/8"}});
    watch("third", third);
  };
});
)");

const std::string refused_dashboard = page(R"(
watch("refused", new Notification("Order filled", {body: "100 KLM at 12.50", tag: "order-9"}));
)");

const std::string order_page = page(R"(report("order page", location.pathname);)");

// Texts that a service reading markup would take for a link.
const std::string markup_dashboard = page(R"(
watch("markup", new Notification("P&L < 5%", {body: 'P&L < 5% <a href="https://evil.example/">see</a>', tag: "pl"}));
)");

// Ten at once, each reported when the page hears back.
const std::string burst_dashboard = page(R"(
for (let i = 0; i < 10; ++i) watch("burst", new Notification("Fill " + i, {body: "b", tag: "fill-" + i}));
)");

// Asks 200 times at once once the test says go (the answer to /go), and
// reports how many calls got each answer.
const std::string many_asks_dashboard = page(R"(
fetch("/go", {cache: "no-store"}).then(async () => {
  const words = await Promise.all(Array.from({length: 200}, () => Notification.requestPermission()));
  const counts = {};
  for (const word of words) counts[word] = (counts[word] || 0) + 1;
  report("answers", counts);
});
)");

const std::string asking_dashboard = page(R"(
Notification.requestPermission().then((permission) => report("permission", permission));
)");

std::set<std::string> page_reports(const HttpsServer& server) {
    std::set<std::string> out;
    for (const auto& text : server.reports()) {
        const auto report = json::parse(text, nullptr, false);
        if (report.is_object()) out.insert(report.value("name", "") + "=" + report["value"].dump());
    }
    return out;
}

bool reported(const HttpsServer& server, const std::string& name, const json& value,
              std::chrono::milliseconds limit = 30s) {
    return eventually([&] { return page_reports(server).contains(name + "=" + value.dump()); }, limit);
}

std::size_t reports_named(const HttpsServer& server, const std::string& name) {
    std::size_t count = 0;
    for (const auto& text : server.reports()) {
        const auto report = json::parse(text, nullptr, false);
        count += report.is_object() && report.value("name", "") == name ? 1 : 0;
    }
    return count;
}

// The process's threads now.
std::size_t threads_of(int pid) {
    std::size_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count;
}

long long ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

bool served(const HttpsServer& server, const std::string& path) {
    for (const auto& request : server.requests())
        if (request.path == path) return true;
    return false;
}

class Notifications : public ::testing::Test {
  protected:
    void SetUp() override {
        // A copy killed by an earlier test may have left its socket.
        std::error_code ignored;
        fs::remove(fs::path(constants::socket_path), ignored);
        auto started = service_.start();
        ASSERT_TRUE(started) << started.error().message;
    }

    // The user's earlier answer, so that no question is asked: "2" allowed,
    // "1" refused.
    void decide(const std::string& decision) {
        const fs::path dir = folders_.app_data(std::string(constants::identifier));
        fs::create_directories(dir);
        std::ofstream(dir / "notification-permission") << decision;
    }

    // The program on the bus the fake service is on.
    std::unique_ptr<Program> start() { return std::make_unique<Program>(folders_, bus_); }

    // The service's number for the notification on screen titled `summary`.
    std::uint32_t on_screen(const std::string& summary) {
        std::uint32_t number = 0;
        eventually([&] {
            const auto all = service_.shown();
            for (const auto& [key, shown] : all.items())
                if (shown.value("summary", "") == summary) number = static_cast<std::uint32_t>(std::stoul(key));
            return number != 0;
        });
        return number;
    }

    void hide(const std::string& window) {
        request_close(window);
        ASSERT_TRUE(eventually([&] { return window_state(window) == WindowState{true, false, false}; }));
    }

    bool in_front(const std::string& window) {
        return eventually([&] {
            return window_state(window) == WindowState{true, true, false} && active_window() == window;
        });
    }

    PrivateDisplay desktop_{{.manager = WindowManager::openbox}};
    Folders folders_;
    PrivateBus bus_{PrivateBus::Scope::this_process};
    test::FakeNotifications service_{bus_};
};

TEST_F(Notifications, ReachTheServiceReplaceByTagAndAPressBringsTheHiddenWindowForward) {
    decide("2");
    auto server = serve(constants::live_port, {{"/", {.body = dashboard}}, {"/orders/8", {.body = order_page}}});
    auto program = start();
    const std::string main = main_window_of(*program);
    ASSERT_FALSE(main.empty()) << program->standard_error();

    ASSERT_TRUE(reported(server, "first show", "order-7")) << program->standard_error();
    ASSERT_TRUE(reported(server, "second show", "order-7")) << program->standard_error();
    const auto notices = service_.notify_calls();
    ASSERT_EQ(notices.size(), 2u) << notices.dump(1);
    EXPECT_EQ(notices[0]["summary"], "Order filled");
    EXPECT_EQ(notices[0]["body"], "100 KLM at 12.50");
    EXPECT_EQ(notices[1]["summary"], "Order filled again");
    EXPECT_EQ(notices[1]["body"], "200 KLM at 12.40");
    // The second took the first's place: one left, under the first's number.
    const auto shown = service_.shown();
    ASSERT_EQ(shown.size(), 1u) << shown.dump(1);
    const std::uint32_t number = on_screen("Order filled again");
    ASSERT_NE(number, 0u);
    EXPECT_EQ(notices[1]["replaces_id"], number);

    // Pressed while the window is hidden: the window comes forward and the
    // page's handler runs on the page as it was.
    hide(main);
    service_.invoke(number, "default");
    EXPECT_TRUE(in_front(main)) << program->standard_error();
    EXPECT_TRUE(reported(server, "second click", "/")) << program->standard_error();
    EXPECT_FALSE(served(server, "/orders/7"));

    // One without a click handler takes the page to its own link.
    ASSERT_TRUE(reported(server, "third show", "order-8")) << program->standard_error();
    const std::uint32_t third = on_screen("Order cancelled");
    ASSERT_NE(third, 0u);
    hide(main);
    service_.invoke(third, "default");
    EXPECT_TRUE(in_front(main)) << program->standard_error();
    EXPECT_TRUE(reported(server, "order page", "/orders/8")) << program->standard_error();
    EXPECT_EQ(find_windows(title), std::vector<std::string>{main});

    program->send(SIGTERM);
    EXPECT_EQ(program->wait_exit(20s), 0) << program->standard_error();
}

TEST_F(Notifications, RefusedByTheUserTheNotificationFailsAndNothingShows) {
    decide("1");
    auto server = serve(constants::live_port, {{"/", {.body = refused_dashboard}}});
    auto program = start();
    ASSERT_TRUE(reported(server, "refused error", "order-9")) << program->standard_error();
    EXPECT_FALSE(page_reports(server).contains("refused show=\"order-9\""));
    EXPECT_EQ(service_.notify_calls().size(), 0u) << service_.notify_calls().dump(1);
    EXPECT_TRUE(program->stays_running(0ms));

    program->send(SIGTERM);
    EXPECT_EQ(program->wait_exit(20s), 0) << program->standard_error();
}

TEST_F(Notifications, AServiceThatReadsMarkupShowsTheTextsAsThePageWroteThem) {
    decide("2");
    service_.set_capabilities({"actions", "body", "body-markup", "body-hyperlinks"});
    auto server = serve(constants::live_port, {{"/", {.body = markup_dashboard}}});
    auto program = start();
    ASSERT_TRUE(reported(server, "markup show", "pl")) << program->standard_error();
    const auto notices = service_.notify_calls();
    ASSERT_EQ(notices.size(), 1u) << notices.dump(1);
    EXPECT_EQ(notices[0]["summary"], "P&L < 5%");
    EXPECT_EQ(notices[0]["body"], "P&amp;L &lt; 5% &lt;a href=\"https://evil.example/\"&gt;see&lt;/a&gt;");

    program->send(SIGTERM);
    EXPECT_EQ(program->wait_exit(20s), 0) << program->standard_error();
}

TEST_F(Notifications, AServiceWithoutButtonsAnswersThePermissionQuestionWithDefaultAtOnce) {
    service_.set_capabilities({"body"});
    auto server = serve(constants::live_port, {{"/", {.body = asking_dashboard}}});
    auto program = start();
    // Well inside the five minutes a question on screen would wait.
    ASSERT_TRUE(reported(server, "permission", "default", 60s)) << program->standard_error();
    EXPECT_EQ(service_.notify_calls().size(), 0u) << service_.notify_calls().dump(1);

    program->send(SIGTERM);
    EXPECT_EQ(program->wait_exit(20s), 0) << program->standard_error();
}

// A service that answers each notification only after 5 s: the page's
// notifications wait off the main thread, so a close request and a second
// start are handled at once, and the page still hears back about each.
TEST_F(Notifications, ASlowServiceHoldsNeitherTheWindowNorASecondStart) {
    decide("2");
    service_.set_notify_delay(5s);
    auto server = serve(constants::live_port, {{"/", {.body = burst_dashboard}}});
    auto program = start();
    const std::string main = main_window_of(*program);
    ASSERT_FALSE(main.empty()) << program->standard_error();
    // The first notification is with the service, the others behind it.
    ASSERT_TRUE(eventually([&] { return service_.notify_calls().size() >= 1; })) << program->standard_error();

    // Well under the 3 s each waiting notification held the main thread for.
    constexpr auto handled_within = 2500ms;
    auto asked = std::chrono::steady_clock::now();
    request_close(main);
    ASSERT_TRUE(eventually([&] { return window_state(main) == WindowState{true, false, false}; }, 60s));
    const auto closed = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(closed, handled_within);

    asked = std::chrono::steady_clock::now();
    Program second(folders_, bus_);
    EXPECT_TRUE(eventually([&] { return window_state(main) == WindowState{true, true, false}; }, 60s));
    const auto shown = std::chrono::steady_clock::now() - asked;
    // A new process starts in this time too; the window's part is the rest.
    EXPECT_LT(shown, handled_within + 5s);
    EXPECT_EQ(second.wait_exit(20s), 0) << second.standard_error();
    std::printf("with a service answering after 5 s: close request handled in %lld ms, second start shown the "
                "window in %lld ms\n",
                ms(closed), ms(shown));

    // Each waited at most 3 s and counts as shown.
    EXPECT_TRUE(eventually([&] { return reports_named(server, "burst show") == 10; }, 60s))
        << reports_named(server, "burst show") << " of 10\n"
        << program->standard_error();
    EXPECT_EQ(reports_named(server, "burst error"), 0u);
    EXPECT_EQ(service_.notify_calls().size(), 10u);

    program->send(SIGTERM);
    EXPECT_EQ(program->wait_exit(20s), 0) << program->standard_error();
}

// 200 requests at once: one question on the bus, every call answered with
// the user's answer, and the threads they took given back.
TEST_F(Notifications, ManyPermissionRequestsAtOnceAskOneQuestion) {
    auto server = serve(constants::live_port,
                        {{"/", {.body = many_asks_dashboard}}, {"/go", {.body = "go", .stall = test::Stall::head}}});
    auto program = start();
    ASSERT_TRUE(eventually([&] { return served(server, "/go"); })) << program->standard_error();
    const std::size_t before = threads_of(program->pid());
    ASSERT_GT(before, 0u);
    ASSERT_TRUE(server.set_route("/go", {.body = "go"}));

    std::uint32_t question = 0;
    ASSERT_TRUE(eventually([&] {
        const auto shown = service_.shown();
        if (shown.size() == 1) question = static_cast<std::uint32_t>(std::stoul(shown.items().begin().key()));
        return question != 0;
    })) << program->standard_error();
    // The most threads seen over a second with the question open: one
    // thread waits for the user, not one per call.
    std::size_t while_open = 0;
    for (const auto until = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(50ms))
        while_open = std::max(while_open, threads_of(program->pid()));
    EXPECT_LE(while_open, before + 4);
    service_.invoke(question, "allow");

    EXPECT_TRUE(reported(server, "answers", json{{"granted", 200}}, 60s)) << program->standard_error();
    EXPECT_EQ(service_.notify_calls().size(), 1u) << service_.notify_calls().dump(1);
    // Idle pool threads retire after 30 s.
    std::size_t after = 0;
    EXPECT_TRUE(eventually(
        [&] {
            after = threads_of(program->pid());
            return after <= before;
        },
        90s))
        << before << " threads before, " << after << " after";
    std::printf("200 permission requests: %zu threads before, %zu while the question was open, %zu after\n", before,
                while_open, after);

    program->send(SIGTERM);
    EXPECT_EQ(program->wait_exit(20s), 0) << program->standard_error();
}

} // namespace
} // namespace kelmora::e2e
