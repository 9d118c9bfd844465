// The offline page in the assembled program: the main window opens on it,
// it checks that the dashboard answers and replaces itself by it; while the
// dashboard cannot be reached it says so, shows the help line and the
// button, and keeps trying by itself, one try at a time.
//
// The page is the program's own, so it is watched from outside: the local
// dashboard's request log, reports from the dashboard page once it shows,
// and the window's pixels (the light button and the grey help line on the
// dark page).

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e_constants.hpp"
#include "harness.hpp"

namespace kelmora::e2e {
namespace {

using nlohmann::json;

const std::string live = std::string(constants::live_address) + "/";

// The colours of the offline page's stylesheet.
constexpr std::uint32_t button_colour = 0xefefef; // the button's face, and the status text
constexpr std::uint32_t help_colour = 0xa8a8a8;   // the help line's text

// The button's face is a solid block of thousands of pixels; the status
// text in the same colour makes a few hundred. The help line's text makes
// hundreds; a few stray pixels of its grey come from smoothing elsewhere.
bool shows_button(const std::string& window) {
    return count_pixels(window, button_colour) > 2500;
}
bool shows_help(const std::string& window) {
    return count_pixels(window, help_colour) > 100;
}

// The dashboard: reports where it is and how long the history is, goes back
// once, and reports again if it is still there.
const char* const dashboard = R"(<!doctype html>
<meta charset="utf-8"><title>Dashboard</title><body style="background:#000">
<script>
const report = (name, value) =>
  fetch("/report?" + encodeURIComponent(JSON.stringify({name, value})), {cache: "no-store"});
(async () => {
  await report("arrived", {history: history.length, href: location.href});
  history.back();
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await report("after back", {history: history.length, href: location.href});
})();
</script>)";

std::vector<json> page_reports(const HttpsServer& server) {
    std::vector<json> out;
    for (const auto& text : server.reports())
        out.push_back(json::parse(text, nullptr, false));
    return out;
}

std::vector<ServedRequest> root_requests(const HttpsServer& server) {
    std::vector<ServedRequest> out;
    for (auto& request : server.requests())
        if (request.path == "/") out.push_back(std::move(request));
    return out;
}

// A TCP listener on the live port that takes connections and never answers,
// so each try waits for its own end.
class Stall {
  public:
    Stall() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(constants::live_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0)
            throw std::runtime_error("the live port is taken");
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd ready{fd_, POLLIN, 0};
                if (poll(&ready, 1, 50) <= 0) continue;
                const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) continue;
                std::lock_guard lock(mutex_);
                held_.push_back(connection);
            }
        });
    }
    ~Stall() {
        stop_ = true;
        thread_.join();
        for (int fd : held_)
            close(fd);
        close(fd_);
    }
    std::size_t connections() const {
        std::lock_guard lock(mutex_);
        return held_.size();
    }

  private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<int> held_;
};

class OfflinePage : public ::testing::Test {
  protected:
    PrivateDisplay desktop;
    PrivateBus bus;
    Folders folders;
};

TEST_F(OfflinePage, AReachableDashboardReplacesItSoBackDoesNotReturnToIt) {
    auto server = serve(constants::live_port, {{"/", {.body = dashboard}}});
    Program program(folders, bus);
    ASSERT_TRUE(eventually([&] { return page_reports(server).size() == 2; }, 30s)) << program.standard_error();

    const auto seen = page_reports(server);
    EXPECT_EQ(seen[0], (json{{"name", "arrived"}, {"value", {{"history", 1}, {"href", live}}}}));
    EXPECT_EQ(seen[1], (json{{"name", "after back"}, {"value", {{"history", 1}, {"href", live}}}}));
    // One check, then the page itself; going back brought no offline page to check again.
    const auto requests = root_requests(server);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers.at("accept"), "*/*") << "the check is a fetch";
    EXPECT_NE(requests[1].headers.at("accept").find("text/html"), std::string::npos) << "then the page loads";
    EXPECT_TRUE(program.stays_running(0ms));
}

TEST_F(OfflinePage, WhileUnreachableItSaysSoAndOpensTheDashboardByItselfOnceItAnswersEvenWithAnError) {
    Program program(folders, bus);
    const std::string main = main_window_of(program);
    ASSERT_FALSE(main.empty()) << program.standard_error();
    // Nothing listens: the first try fails at once, and the page shows the
    // help line and the button.
    EXPECT_TRUE(eventually([&] { return shows_button(main) && shows_help(main); }, 20s))
        << count_pixels(main, button_colour) << " " << count_pixels(main, help_colour);

    const auto since = std::chrono::steady_clock::now();
    auto server = serve(constants::live_port, {{"/", {.status = 503, .body = dashboard}}});
    // The next tick of the page's timer, at most ten seconds away.
    ASSERT_TRUE(eventually([&] { return !page_reports(server).empty(); }, 20s)) << program.standard_error();
    EXPECT_LT(std::chrono::steady_clock::now() - since, 12s);
    EXPECT_EQ(page_reports(server)[0]["value"]["href"], live);
    EXPECT_TRUE(eventually([&] { return !shows_button(main) && !shows_help(main); }, 10s)) << "the dashboard shows";
}

TEST_F(OfflinePage, OneTryAtATimeAndTheHelpLineStaysOnceShown) {
    Stall stall;
    Program program(folders, bus);
    const std::string main = main_window_of(program);
    ASSERT_FALSE(main.empty()) << program.standard_error();
    ASSERT_TRUE(eventually([&] { return stall.connections() == 1; }, 20s));
    const auto first_try = std::chrono::steady_clock::now();
    // Trying: only the status line, no help line and no button.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(shows_button(main)) << count_pixels(main, button_colour);
    EXPECT_FALSE(shows_help(main)) << count_pixels(main, help_colour);

    // The timer ticks at ten seconds while the try waits: no second try.
    std::this_thread::sleep_until(first_try + 11s);
    EXPECT_EQ(stall.connections(), 1u);

    // The try gives up at fifteen seconds: unreachable, help and button.
    EXPECT_TRUE(eventually([&] { return shows_button(main) && shows_help(main); }, 8s))
        << count_pixels(main, button_colour) << " " << count_pixels(main, help_colour);
    // The next tick tries again: the button hides, the help line stays.
    ASSERT_TRUE(eventually([&] { return stall.connections() == 2; }, 10s));
    EXPECT_TRUE(eventually([&] { return !shows_button(main) && shows_help(main); }, 5s))
        << count_pixels(main, button_colour) << " " << count_pixels(main, help_colour);
}

} // namespace
} // namespace kelmora::e2e
