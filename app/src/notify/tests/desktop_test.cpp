// The notification commands on the desktop centre, against the fake
// notification service on a private bus.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "desktop_fixture.hpp"
#include "notify/listener.hpp"
#include "notify/notify.hpp"
#include "platform/notifications/desktop.hpp"
#include "support/wait.hpp"

namespace {

namespace pn = platform::notifications;
namespace sys = notify::system;
using kelmora::test::eventually;
using notify::Permission;
using namespace std::chrono_literals;

// Presses as the callback saw them, with the thread it ran on.
class Presses : public kelmora::test::HeldPresses<notify::Pressed> {
  public:
    // The callback captures this, so presses must arrive while the fixture lives.
    sys::PressCallback callback() {
        return [this](notify::Pressed press) { arrive(std::move(press)); };
    }
};

class OnTheDesktop : public kelmora::test::DesktopCentreTest {
  protected:
    OnTheDesktop() : DesktopCentreTest("Kelmora Trading") {}
    void SetUp() override {
        DesktopCentreTest::SetUp();
        // Default Waits; a test shortens a wait by assigning to host.waits before making its
        // calls.
        host = sys::Host{identifier, [c = centre] { return c; }, {}};
    }
    void TearDown() override {
        // Releasing first lets a callback still held by hold() return before the centre is torn
        // down.
        presses.release();
        host = {};
        DesktopCentreTest::TearDown();
    }
    void decide(const char* status) {
        // The directory may not exist in a fresh fixture, so it is created before the decision
        // file is written.
        std::filesystem::create_directories(data_dir);
        std::ofstream(data_dir / pn::decision_file_name) << status;
    }
    std::uint32_t shown_with_title(const std::string& title) {
        std::uint32_t id = 0;
        // Polls the fake service until a notification with this summary is shown; its keys are the
        // service's numeric ids, so 0 stays "not found" and the expectation fails naming the
        // title.
        EXPECT_TRUE(eventually([&] {
            const auto shown = service.shown();
            for (const auto& [key, value] : shown.items())
                if (value["summary"] == title) id = std::stoul(key);
            return id != 0;
        })) << title;
        return id;
    }
    std::uint32_t question() {
        // The permission question is itself a notification, found by its title, which carries the
        // fixture's application name.
        return shown_with_title("\u201cKelmora Trading\u201d Would Like to Send You Notifications");
    }

    sys::Host host;
    Presses presses;
};

TEST_F(OnTheDesktop, UndecidedUserIsAskedAndAllowing) {
    EXPECT_EQ(sys::permission(host), Permission::Default);
    // notify reads the permission first, so Default fails with the switched-off text before
    // anything is handed to the centre.
    EXPECT_EQ(notify::notify("a", "A", "", std::nullopt, host),
              platform::fail("Notifications are switched off for Kelmora Trading on this computer."));
    // request blocks until the user answers, so it runs on another thread while the test answers
    // the question.
    auto asked = std::async(std::launch::async, [&] { return sys::request(host); });
    service.invoke(question(), "allow");
    ASSERT_EQ(asked.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(asked.get(), Permission::Granted);
    EXPECT_EQ(sys::permission(host), Permission::Granted);
    EXPECT_EQ(sys::request(host), Permission::Granted); // remembered: nobody is asked again
    // The single Notify call is the question itself; the second request put none.
    EXPECT_EQ(service.notify_calls().size(), 1u);
}

TEST_F(OnTheDesktop, UserWhoDeclinesGetsDenied) {
    // The centre reports "no", so request falls back on the permission read, which now gives
    // Denied.
    auto asked = std::async(std::launch::async, [&] { return sys::request(host); });
    service.invoke(question(), "deny");
    ASSERT_EQ(asked.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(asked.get(), Permission::Denied);
}

TEST_F(OnTheDesktop, UserWhoNeverAnswersLeavesItUndecided) {
    // A 300 ms wait makes request time out with Default while the question stays on screen.
    host.waits.authorization = 300ms;
    EXPECT_EQ(sys::request(host), Permission::Default);
    // The question is still up; an answer given afterwards still counts.
    service.invoke(question(), "allow");
    // Polled, because the late answer reaches the settings after request has already returned.
    EXPECT_TRUE(eventually([&] { return sys::permission(host) == Permission::Granted; }));
}

TEST_F(OnTheDesktop, PressReachesTheCallbackOnTheCentresThread) {
    decide("2");
    sys::PressCell cell;
    // A cell of the test's own keeps the process-wide ON_PRESSED out of the test.
    sys::start(presses.callback(), host, cell);
    ASSERT_EQ(notify::notify("order-7", "Order filled", "3 @ 101.5", std::string("/orders/7"), host),
              platform::Status());
    ASSERT_EQ(notify::notify("news", "Market news", "", std::nullopt, host), platform::Status());
    auto calls = service.notify_calls();
    ASSERT_EQ(calls.size(), 2u);
    // Presented in full while in front: with its sound, kept in the list.
    EXPECT_EQ(calls[0]["hints"],
              nlohmann::json({{"desktop-entry", identifier}, {"sound-name", "message-new-instant"}}));

    // "default" is the action the service reports when the notification itself is pressed.
    service.invoke(shown_with_title("Order filled"), "default");
    ASSERT_TRUE(eventually([&] { return presses.seen().size() == 1; }));
    service.invoke(shown_with_title("Market news"), "default");
    ASSERT_TRUE(eventually([&] { return presses.seen().size() == 2; }));
    // The href comes back from the user information; a notice without one gives nullopt.
    EXPECT_EQ(presses.seen(),
              (std::vector<notify::Pressed>{{"order-7", std::string("/orders/7")}, {"news", std::nullopt}}));
    EXPECT_NE(presses.thread(), std::this_thread::get_id());
}

TEST_F(OnTheDesktop, PressIsAcknowledgedOnlyAfterTheCallbackReturns) {
    decide("2");
    // Keeps the notification after an invoke, so any CloseNotification call has to come from the
    // acknowledgement of the press.
    service.set_keep_on_invoke(true);
    sys::PressCell cell;
    sys::start(presses.callback(), host, cell);
    ASSERT_EQ(notify::notify("a", "A", "", std::nullopt, host), platform::Status());
    const auto id = shown_with_title("A");
    // Blocks the next press inside the callback until release.
    presses.hold();
    service.invoke(id, "default");
    ASSERT_TRUE(eventually([&] { return presses.seen().size() == 1; }));
    auto closed = [&] {
        for (const auto& call : service.calls())
            if (call["method"] == "CloseNotification") return true;
        return false;
    };
    // While the callback is held, the centre has not been told that the press was handled, so
    // nothing is closed.
    EXPECT_FALSE(closed());
    EXPECT_FALSE(presses.returned());
    presses.release();
    ASSERT_TRUE(eventually(closed));
    EXPECT_TRUE(presses.returned());
}

TEST_F(OnTheDesktop, CutIdComesBackCut) {
    decide("2");
    sys::PressCell cell;
    sys::start(presses.callback(), host, cell);
    // The leading space is trimmed, leaving 130 characters over a limit of 120: 119 are kept and
    // "…" is added, and the press carries that cut id.
    ASSERT_EQ(notify::notify(" " + std::string(130, 'x'), "Cut", "", std::nullopt, host), platform::Status());
    service.invoke(shown_with_title("Cut"), "default");
    ASSERT_TRUE(eventually([&] { return presses.seen().size() == 1; }));
    EXPECT_EQ(presses.seen()[0].id, std::string(119, 'x') + "\u2026");
}

TEST_F(OnTheDesktop, SameIdLeavesOneNotificationTheLaterOne) {
    decide("2");
    ASSERT_EQ(notify::notify("price", "Up 1%", "", std::nullopt, host), platform::Status());
    ASSERT_EQ(notify::notify("price", "Up 2%", "", std::nullopt, host), platform::Status());
    auto shown = service.shown();
    // A second notice with the same id replaces the first: one is shown, with the later title.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.begin().value()["summary"], "Up 2%");
}

TEST_F(OnTheDesktop, ServiceRefusalReachesThePage) {
    decide("2");
    // The service's error text reaches the page after the not_shown prefix.
    service.set_failure("org.freedesktop.Notifications.Error.Full", "Too many notifications");
    EXPECT_EQ(notify::notify("a", "A", "", std::nullopt, host),
              platform::fail("The notification could not be shown: Too many notifications"));
}

TEST_F(OnTheDesktop, ServiceThatAnswersLateCountsAsShown) {
    decide("2");
    service.set_notify_delay(1500ms);
    // The 200 ms wait gives up long before the 1500 ms answer, so the notice counts as shown.
    host.waits.add = 200ms;
    EXPECT_EQ(notify::notify("a", "Slow", "", std::nullopt, host), platform::Status());
    // The late answer still counts: the next notice with that id takes its place.
    service.set_notify_delay(0ms);
    EXPECT_EQ(notify::notify("a", "Replacement", "", std::nullopt, host), platform::Status());
    ASSERT_TRUE(eventually([&] { return service.notify_calls().size() == 2; }));
    // The late answer's notification id was still recorded, so the next notice with id "a"
    // replaces it.
    EXPECT_EQ(service.notify_calls()[1]["replaces_id"], 1);
    shown_with_title("Replacement");
    EXPECT_EQ(service.shown().size(), 1u);
}

// A service that reads bodies as markup shows the page's texts as the page
// wrote them: no link or image of the page's gets into the notification.
TEST_F(OnTheDesktop, MarkupReadingServiceShowsTheTextsAsWritten) {
    decide("2");
    // With body-markup, the body is escaped: &, < and > become entities, so any tags in it show as
    // text; the summary is sent unchanged.
    service.set_capabilities({"actions", "body", "body-markup", "body-hyperlinks", "body-images"});
    ASSERT_EQ(notify::notify("pl", "P&L < 5%", "P&L < 5% <a href=\"https://evil.example/\">see</a>", "/pl", host),
              platform::Status());
    const auto calls = service.notify_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["summary"], "P&L < 5%");
    EXPECT_EQ(calls[0]["body"], "P&amp;L &lt; 5% &lt;a href=\"https://evil.example/\"&gt;see&lt;/a&gt;");
}

TEST_F(OnTheDesktop, PlainServiceShowsTheTextsAsWritten) {
    decide("2");
    // Without body-markup the body goes to the service exactly as written.
    service.set_capabilities({"actions", "body"});
    ASSERT_EQ(notify::notify("pl", "P&L < 5%", "P&L < 5% <b>", std::nullopt, host), platform::Status());
    const auto calls = service.notify_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["summary"], "P&L < 5%");
    EXPECT_EQ(calls[0]["body"], "P&L < 5% <b>");
}

// A service without buttons cannot put the question: the page hears
// "default" at once instead of after the 300 seconds' wait.
TEST_F(OnTheDesktop, ServiceWithoutButtonsLeavesTheUserUndecidedAtOnce) {
    // Without the "actions" capability no question can be put: request answers Default at once,
    // sends no Notify call, and the decision stays Default.
    service.set_capabilities({"body", "body-markup"});
    ASSERT_EQ(host.waits.authorization, std::chrono::seconds(300));
    auto asked = std::async(std::launch::async, [&] { return sys::request(host); });
    ASSERT_EQ(asked.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(asked.get(), Permission::Default);
    EXPECT_TRUE(service.notify_calls().empty());
    EXPECT_EQ(sys::permission(host), Permission::Default);
}

TEST(OutsideABundle, TheProcessAnswersWithoutTheCentre) {
    // A test executable is not inside an application bundle.
    ASSERT_FALSE(sys::process_host().bundle_identifier);
    EXPECT_EQ(sys::permission(), Permission::Denied);
    EXPECT_EQ(sys::request(), Permission::Denied);
    EXPECT_EQ(sys::show(notify::Notice{"a", "A", "", std::nullopt}),
              platform::fail("Notifications need the installed app."));
    // notify reads the permission first, so Denied gives the switched-off text rather than show's
    // needs-installed-app text.
    EXPECT_EQ(notify::notify("a", "A", "", std::nullopt),
              platform::fail("Notifications are switched off for Kelmora Trading on this computer."));
    std::promise<std::string> word;
    notify::request_notification_permission([&](std::string w) { word.set_value(std::move(w)); });
    auto answer = word.get_future();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    // The answer comes from system::request's guard, on the blocking pool.
    EXPECT_EQ(answer.get(), "denied");
    sys::start([](notify::Pressed) {});
    // start still stores the callback even though no listener is made without an identifier.
    EXPECT_NE(sys::ON_PRESSED.get(), nullptr);
}

} // namespace
