/*
 * Drives a desktop notification centre against a fake notification service on a private bus. It
 * checks what the centre sends, how it reports failures, how presses reach a delegate, and how the
 * permission question is asked and remembered. Each centre call answers through a callback, so the
 * helpers turn every callback into a oneshot channel and wait at most answer_limit. An answer that
 * never comes becomes an empty optional instead of a hang. RecordingDelegate uses HeldPresses to
 * block a press, so a test can look at the service before the delegate returns, and status()
 * serves as a round trip through the centre's thread.
 */
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_fixture.hpp"
#include "platform/notifications/desktop.hpp"
#include "platform/notifications/oneshot.hpp"
#include "support/wait.hpp"

namespace n = platform::notifications;
using namespace std::chrono_literals;
using kelmora::test::eventually;

namespace {

// The longest any helper waits for one callback; a passing test reaches it only where no answer
// may come.
constexpr auto answer_limit = 10s;

// A delegate that records what it is told, answers a fixed presentation, and
// can hold a press until the test lets it go.
class RecordingDelegate final : public n::Delegate {
  public:
    // The value is handed to will_present's done unchanged; an empty optional means done is never
    // called, which the test of a dropped question relies on.
    explicit RecordingDelegate(std::optional<unsigned> answer = 26) : answer_(answer) {}

    // The centre calls this on its own thread while the test reads the identifier and thread,
    // hence the lock around both.
    void will_present(const n::Request& request, std::function<void(unsigned)> done) override {
        {
            std::lock_guard lock(mutex_);
            asked_.push_back(request.identifier);
            present_thread_ = std::this_thread::get_id();
        }
        if (answer_) done(*answer_);
    }

    void did_receive(const n::Response& response, std::function<void()> done) override {
        // arrive blocks while the test holds presses, so done, and with it the centre's
        // acknowledgement, runs only after release.
        presses_.arrive(response);
        done();
    }

    void hold() { presses_.hold(); }
    void release() { presses_.release(); }
    std::vector<n::Response> responses() { return presses_.seen(); }
    std::vector<std::string> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    std::thread::id press_thread() { return presses_.thread(); }
    std::thread::id present_thread() {
        std::lock_guard lock(mutex_);
        return present_thread_;
    }
    bool returned() { return presses_.returned(); }

  private:
    std::optional<unsigned> answer_;
    kelmora::test::HeldPresses<n::Response> presses_;
    std::mutex mutex_;
    std::vector<std::string> asked_;
    std::thread::id present_thread_;
};

class DesktopCentre : public kelmora::test::DesktopCentreTest {
  protected:
    // The name given here is what DeliversThroughTheService expects as app_name and what the
    // question's summary quotes.
    DesktopCentre() : DesktopCentreTest("Kelmora Test") {}

    struct AddResult {
        std::optional<std::string> error;
        std::thread::id thread;
    };
    // The sender lives only in the completion, so a centre that drops the completion uncalled ends
    // the receiver's wait empty instead of letting it run to answer_limit.
    n::OneShotReceiver<AddResult> add_async(n::Request request) {
        auto [tx, rx] = n::oneshot<AddResult>();
        // A test that does not wait for the answer has dropped the receiver;
        // one that waits tells a missing answer itself.
        centre->add(std::move(request), [tx](std::optional<std::string> error) {
            (void)tx.send({std::move(error), std::this_thread::get_id()});
        });
        return std::move(rx);
    }
    // A missing answer fails the test and comes back as the text "no answer", so a caller
    // expecting std::nullopt fails too instead of passing on silence.
    std::optional<std::string> add(n::Request request) {
        auto answer = add_async(std::move(request)).wait_for(answer_limit);
        EXPECT_TRUE(answer) << "the centre did not answer";
        return answer ? answer->error : std::optional<std::string>("no answer");
    }
    // Compares the callback's status with the direct read and fails on a mismatch; when no answer
    // comes it returns a fixed fallback, not a real status. Because the callback runs on the
    // centre's thread, returning also means work queued there earlier is done.
    n::AuthorizationStatus status() {
        auto [tx, rx] = n::oneshot<n::AuthorizationStatus>();
        centre->authorization_status([tx](n::AuthorizationStatus s) { (void)tx.send(s); });
        auto answer = rx.wait_for(answer_limit);
        EXPECT_TRUE(answer);
        // The read on the calling thread must say the same as the centre's own.
        EXPECT_EQ(centre->authorization_status_now(), answer);
        return answer.value_or(-100);
    }
    using Decision = std::pair<bool, std::optional<std::string>>;
    // The callback's two arguments are packed into one Decision so a whole answer can be compared
    // in a single expectation.
    n::OneShotReceiver<Decision> request_async(unsigned options = 6) {
        auto [tx, rx] = n::oneshot<Decision>();
        centre->request_authorization(options, [tx](bool granted, std::optional<std::string> error) {
            (void)tx.send({granted, std::move(error)});
        });
        return std::move(rx);
    }
    // The number of the question on screen, once it is there.
    std::uint32_t question() {
        // 0 marks "not found yet"; the service is polled until some shown notification has exactly
        // four action entries with "allow" at index 2, and its decimal key becomes the id.
        std::uint32_t id = 0;
        EXPECT_TRUE(eventually([&] {
            const auto all = service.shown();
            for (auto& [key, shown] : all.items())
                if (shown["actions"].size() == 4 && shown["actions"][2] == "allow") id = std::stoul(key);
            return id != 0;
        }));
        return id;
    }
    std::uint32_t only_shown_id() {
        auto shown = service.shown();
        EXPECT_EQ(shown.size(), 1u) << shown.dump();
        // With nothing shown the size expectation has already failed, and 0 is returned so the
        // test can go on.
        return shown.empty() ? 0 : std::stoul(shown.begin().key());
    }
    std::string stored() {
        // A missing file leaves the stream failed and the string empty, which tests can tell apart
        // from a stored "1\n" or "2\n".
        std::ifstream in(data_dir / n::decision_file_name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static n::Request request(std::string id, std::string title, nlohmann::json user_info = nullptr) {
        // The body is built from the identifier: "order-1" gives "Body of order-1", the body
        // DeliversThroughTheService expects.
        std::string body = "Body of " + id;
        return n::Request{std::move(id), n::Content{std::move(title), std::move(body), true, std::move(user_info)}};
    }
};

TEST_F(DesktopCentre, DeliversThroughTheService) {
    // A first notification goes with replaces_id 0, and the user_info dictionary is not among the
    // Notify fields checked here.
    EXPECT_EQ(add(request("order-1", "Order filled", {{"href", "/orders/1"}})), std::nullopt);
    auto calls = service.notify_calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& call = calls[0];
    EXPECT_EQ(call["app_name"], "Kelmora Test");
    EXPECT_EQ(call["replaces_id"], 0);
    EXPECT_EQ(call["summary"], "Order filled");
    EXPECT_EQ(call["body"], "Body of order-1");
    EXPECT_EQ(call["actions"], nlohmann::json({"default", "Open"}));
    EXPECT_EQ(call["hints"], nlohmann::json({{"sound-name", "message-new-instant"}}));
    EXPECT_EQ(call["expire_timeout"], -1);
}

TEST_F(DesktopCentre, CompletionsRunOnTheCentresThread) {
    auto answer = add_async(request("a", "A")).wait_for(answer_limit);
    ASSERT_TRUE(answer);
    // The completion must come on a thread of the centre's, never on the caller's.
    EXPECT_NE(answer->thread, std::this_thread::get_id());
}

TEST_F(DesktopCentre, LaterRequestWithTheSameIdentifierTakesTheEarliersPlace) {
    ASSERT_EQ(add(request("a", "first")), std::nullopt);
    ASSERT_EQ(add(request("b", "other")), std::nullopt);
    ASSERT_EQ(add(request("a", "second")), std::nullopt);
    auto calls = service.notify_calls();
    ASSERT_EQ(calls.size(), 3u);
    // The service numbers notifications in order, so "a" got 1 and "b" got 2; the second "a"
    // therefore goes with replaces_id 1, and shown key "1" now holds "second".
    EXPECT_EQ(calls[1]["replaces_id"], 0);
    EXPECT_EQ(calls[2]["replaces_id"], 1);
    auto shown = service.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown["1"]["summary"], "second");
    EXPECT_EQ(shown["2"]["summary"], "other");
}

TEST_F(DesktopCentre, RequestsWithTheSameIdentifierInQuickSuccessionLeaveOne) {
    // Slowing every Notify keeps all five adds in flight at once; all five must still succeed and
    // leave one notification showing the last version.
    service.set_notify_delay(30ms);
    std::vector<n::OneShotReceiver<AddResult>> answers;
    for (int i = 0; i < 5; ++i)
        answers.push_back(add_async(request("same", "version " + std::to_string(i))));
    for (auto& answer : answers) {
        auto got = answer.wait_for(answer_limit);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->error, std::nullopt);
    }
    auto shown = service.shown();
    ASSERT_EQ(shown.size(), 1u) << shown.dump();
    EXPECT_EQ(shown.begin().value()["summary"], "version 4");
}

TEST_F(DesktopCentre, ServiceRefusalIsReportedInItsOwnWords) {
    // The caller gets the refusal's message, not its error name.
    service.set_failure("org.freedesktop.Notifications.Error.Full", "Too many notifications are on screen");
    EXPECT_EQ(add(request("a", "A")), "Too many notifications are on screen");
}

TEST_F(DesktopCentre, MissingServiceIsReported) {
    service.stop();
    auto error = add(request("a", "A"));
    ASSERT_TRUE(error);
    // With no service on the bus, the error text names the service the centre tried to reach.
    EXPECT_NE(error->find("org.freedesktop.Notifications"), std::string::npos) << *error;
}

TEST_F(DesktopCentre, MissingBusIsReported) {
    // A centre pointed at a socket path that does not exist must report the fixed prefix followed
    // by the bus error.
    centre = n::make_desktop_centre(
        {"trade.kelmora.test", "Kelmora Test", data_dir, "unix:path=" + (bus.dir() / "no-such-bus").string()});
    auto error = add(request("a", "A"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind("the session bus cannot be reached: ", 0), 0u) << *error;
}

TEST_F(DesktopCentre, PressReachesTheDelegateOnAThreadOfItsOwn) {
    auto delegate = std::make_shared<RecordingDelegate>();
    centre->set_delegate(delegate);
    auto added = add_async(request("order-7", "Order", {{"href", "/orders/7"}})).wait_for(answer_limit);
    ASSERT_TRUE(added);
    // "default" is the action id of a press on the notification itself; the response carries back
    // the original identifier and user_info.
    service.invoke(only_shown_id(), "default");
    ASSERT_TRUE(eventually([&] { return delegate->responses().size() == 1; }));
    const auto response = delegate->responses()[0];
    EXPECT_EQ(response.request.identifier, "order-7");
    EXPECT_EQ(response.request.content.user_info, nlohmann::json({{"href", "/orders/7"}}));
    EXPECT_EQ(response.action, "default");
    // The press runs on neither the test thread nor the thread that completed add, and it shares
    // its thread with will_present.
    EXPECT_NE(delegate->press_thread(), std::this_thread::get_id());
    EXPECT_NE(delegate->press_thread(), added->thread);
    EXPECT_EQ(delegate->present_thread(), delegate->press_thread());
}

TEST_F(DesktopCentre, PressIsAcknowledgedOnlyAfterTheDelegateReturns) {
    // A service that keeps notifications after an action shows when the
    // centre takes a pressed one away: only once the delegate is done.
    service.set_keep_on_invoke(true);
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->hold();
    centre->set_delegate(delegate);
    ASSERT_EQ(add(request("a", "A")), std::nullopt);
    const auto id = only_shown_id();
    service.invoke(id, "default");
    ASSERT_TRUE(eventually([&] { return delegate->responses().size() == 1; }));
    // Counts CloseNotification calls for this id only; the count may go from 0 to 1 only after
    // release.
    auto closes = [&] {
        int count = 0;
        for (auto& call : service.calls())
            if (call["method"] == "CloseNotification" && call["id"] == id) ++count;
        return count;
    };
    EXPECT_EQ(closes(), 0);
    EXPECT_FALSE(delegate->returned());
    delegate->release();
    ASSERT_TRUE(eventually([&] { return closes() == 1; }));
    EXPECT_TRUE(delegate->returned());
    EXPECT_TRUE(service.shown().empty());
}

TEST_F(DesktopCentre, PressOnANotificationReplacedMeanwhileLeavesTheNewOneAlone) {
    service.set_keep_on_invoke(true);
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->hold();
    centre->set_delegate(delegate);
    ASSERT_EQ(add(request("a", "old")), std::nullopt);
    const auto id = only_shown_id();
    service.invoke(id, "default");
    ASSERT_TRUE(eventually([&] { return delegate->responses().size() == 1; }));
    // The delegate thread is busy, so the replacement is not asked about yet;
    // deliver it without a delegate in the way.
    centre->set_delegate(nullptr);
    ASSERT_EQ(add(request("a", "new")), std::nullopt);
    delegate->release();
    ASSERT_TRUE(eventually([&] { return delegate->returned(); }));
    // A round trip through the centre's thread: the acknowledgement was handled before it.
    status();
    for (auto& call : service.calls())
        EXPECT_NE(call["method"], "CloseNotification");
    // The pressed id now shows "new"; closing it on acknowledgement would take the replacement
    // away, so no CloseNotification may appear at all.
    EXPECT_EQ(service.shown()[std::to_string(id)]["summary"], "new");
}

TEST_F(DesktopCentre, SignalsFromAnyoneButTheServiceAreIgnored) {
    auto delegate = std::make_shared<RecordingDelegate>();
    centre->set_delegate(delegate);
    ASSERT_EQ(add(request("a", "A")), std::nullopt);
    const auto id = only_shown_id();
    // The sender recorded on the first Notify is the centre's own bus name, the destination of the
    // signal sent from elsewhere.
    const std::string centre_name = service.notify_calls()[0]["sender"];
    // Sent straight to the centre's connection, ahead of the real press.
    service.spoof_action(centre_name, id, "default");
    service.invoke(id, "default");
    ASSERT_TRUE(eventually([&] { return delegate->responses().size() == 1; }));
    // After the round trip any second response would already have arrived, so a count of one shows
    // the direct signal was dropped.
    status();
    EXPECT_EQ(delegate->responses().size(), 1u);
}

TEST_F(DesktopCentre, ActionsOnUnknownNumbersAreIgnored) {
    auto delegate = std::make_shared<RecordingDelegate>();
    centre->set_delegate(delegate);
    ASSERT_EQ(add(request("a", "A")), std::nullopt);
    // 4242 is an id that was never shown; its action must neither reach the delegate nor disturb
    // the real press that follows.
    service.emit(4242, "default");
    service.invoke(only_shown_id(), "default");
    ASSERT_TRUE(eventually([&] { return delegate->responses().size() == 1; }));
    EXPECT_EQ(delegate->responses()[0].request.identifier, "a");
}

TEST_F(DesktopCentre, DelegateDecidesThePresentation) {
    // A presentation of 0 still asks the delegate but sends nothing to the service; the banner
    // presentation sends suppress-sound and transient hints in place of a sound name.
    auto hidden = std::make_shared<RecordingDelegate>(0u);
    centre->set_delegate(hidden);
    EXPECT_EQ(add(request("quiet", "Q")), std::nullopt);
    EXPECT_EQ(hidden->asked(), std::vector<std::string>{"quiet"});
    EXPECT_TRUE(service.notify_calls().empty());

    centre->set_delegate(std::make_shared<RecordingDelegate>(n::presentation::banner));
    EXPECT_EQ(add(request("banner", "B")), std::nullopt);
    auto calls = service.notify_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["hints"], nlohmann::json({{"suppress-sound", true}, {"transient", true}}));
}

TEST_F(DesktopCentre, DelegateThatDropsTheQuestionLetsTheCallerGoAtOnce) {
    // The delegate never calls done; the wait must end empty well before answer_limit, so dropping
    // the presentation callback has to release the add caller.
    centre->set_delegate(std::make_shared<RecordingDelegate>(std::nullopt));
    const auto start = std::chrono::steady_clock::now();
    auto answer = add_async(request("a", "A")).wait_for(answer_limit);
    EXPECT_EQ(answer.has_value(), false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, answer_limit);
    EXPECT_TRUE(service.notify_calls().empty());
}

TEST_F(DesktopCentre, StartsUndecidedAndAsksNothingToSayIt) {
    // Reading the status makes no bus call of any kind, not even one for capabilities.
    EXPECT_EQ(status(), n::status::not_determined);
    EXPECT_TRUE(service.calls().empty());
}

TEST_F(DesktopCentre, AllowIsAskedOnceAndRemembered) {
    auto pending = request_async();
    const auto id = question();
    auto asked = service.shown()[std::to_string(id)];
    EXPECT_EQ(asked["summary"], "\u201cKelmora Test\u201d Would Like to Send You Notifications");
    EXPECT_EQ(asked["body"], "Notifications may include alerts and sounds.");
    EXPECT_EQ(asked["hint_types"]["urgency"], "y");
    EXPECT_EQ(asked["hints"]["urgency"], 2);
    EXPECT_EQ(asked["expire_timeout"], 0);
    service.invoke(id, "allow");
    EXPECT_EQ(pending.wait_for(answer_limit), (Decision{true, std::nullopt}));
    EXPECT_EQ(status(), n::status::authorized);
    // Allow is stored as "2\n"; the second request is answered from it, so the question stays the
    // only Notify call.
    EXPECT_EQ(stored(), "2\n");

    EXPECT_EQ(request_async().wait_for(answer_limit), (Decision{true, std::nullopt}));
    EXPECT_EQ(service.notify_calls().size(), 1u);
}

TEST_F(DesktopCentre, DontAllowIsRemembered) {
    auto pending = request_async();
    service.invoke(question(), "deny");
    EXPECT_EQ(pending.wait_for(answer_limit), (Decision{false, std::nullopt}));
    EXPECT_EQ(status(), n::status::denied);
    // Deny is stored as "1\n" and answers later requests the same way without asking.
    EXPECT_EQ(stored(), "1\n");
    EXPECT_EQ(request_async().wait_for(answer_limit), (Decision{false, std::nullopt}));
    EXPECT_EQ(service.notify_calls().size(), 1u);
}

TEST_F(DesktopCentre, DismissedQuestionLeavesTheUserUndecided) {
    auto pending = request_async();
    // A dismissal answers false with no error and stores nothing, so the next request puts the
    // question up again: two Notify calls in all.
    service.dismiss(question());
    EXPECT_EQ(pending.wait_for(answer_limit), (Decision{false, std::nullopt}));
    EXPECT_EQ(status(), n::status::not_determined);
    EXPECT_FALSE(std::filesystem::exists(data_dir / n::decision_file_name));
    auto again = request_async();
    service.invoke(question(), "allow");
    EXPECT_EQ(again.wait_for(answer_limit), (Decision{true, std::nullopt}));
    EXPECT_EQ(service.notify_calls().size(), 2u);
}

TEST_F(DesktopCentre, OtherActionsOnTheQuestionAreNoAnswer) {
    auto pending = request_async();
    const auto id = question();
    // Keeping notifications after an action leaves the question up after "default"; the centre
    // must count that as no answer and keep waiting for "allow".
    service.set_keep_on_invoke(true);
    service.invoke(id, "default");
    service.invoke(id, "allow");
    EXPECT_EQ(pending.wait_for(answer_limit), (Decision{true, std::nullopt}));
}

TEST_F(DesktopCentre, AskersMeanwhileShareOneQuestion) {
    auto first = request_async();
    auto second = request_async();
    const auto id = question();
    // An asker who comes while the question is on screen joins it instead of raising a second one.
    auto third = request_async();
    service.invoke(id, "allow");
    for (auto* pending : {&first, &second, &third})
        EXPECT_EQ(pending->wait_for(answer_limit), (Decision{true, std::nullopt}));
    EXPECT_EQ(service.notify_calls().size(), 1u);
}

TEST_F(DesktopCentre, QuestionEndsWhenTheServiceGoesAway) {
    auto pending = request_async();
    question();
    service.stop();
    // The service going away ends the question as a refusal with no error and stores nothing.
    EXPECT_EQ(pending.wait_for(answer_limit), (Decision{false, std::nullopt}));
    EXPECT_EQ(status(), n::status::not_determined);
}

TEST_F(DesktopCentre, QuestionThatCannotBeAskedSaysWhy) {
    service.stop();
    // Even with no service the answer comes: false, with an error that names the service.
    auto answer = request_async().wait_for(answer_limit);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->first);
    ASSERT_TRUE(answer->second);
    EXPECT_NE(answer->second->find("org.freedesktop.Notifications"), std::string::npos);
}

// A stored value the store never writes is a damaged file: reported as
// undecided, and undecided to the centre too, which asks again.
TEST_F(DesktopCentre, StoredDecisionIsReadAndAnyOtherValueIsAskedAgain) {
    std::filesystem::create_directories(data_dir);
    const std::pair<std::string, n::AuthorizationStatus> cases[] = {{"2\n", n::status::authorized},
                                                                    {"1", n::status::denied},
                                                                    {"3", n::status::not_determined},
                                                                    {"9", n::status::not_determined},
                                                                    {"yes", n::status::not_determined}};
    // "2\n" and "1" are read with or without a newline; "3", "9" and "yes" are values the store
    // never writes, so each reads as undecided.
    for (const auto& [text, value] : cases) {
        std::ofstream(data_dir / n::decision_file_name) << text;
        EXPECT_EQ(status(), value) << text;
    }
    // The input a fuzzer found (tests/data/fuzz-findings/decision-7.txt).
    std::filesystem::copy_file(std::filesystem::path(KELMORA_TESTDATA_DIR) / "fuzz-findings/decision-7.txt",
                               data_dir / n::decision_file_name, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(status(), n::status::not_determined);
    // The damaged file does not stop a new question, and the answer overwrites it with "1\n".
    auto pending = request_async();
    service.invoke(question(), "deny");
    EXPECT_EQ(pending.wait_for(answer_limit), (Decision{false, std::nullopt}));
    EXPECT_EQ(stored(), "1\n");
}

TEST_F(DesktopCentre, GoingAwayWithAQuestionOpenLetsTheAskerGo) {
    auto pending = request_async();
    question();
    // Destroying the centre with the question open drops its callback uncalled, so the asker's
    // wait ends empty instead of hanging.
    centre.reset();
    EXPECT_EQ(pending.wait_for(answer_limit), std::nullopt);
}

TEST_F(DesktopCentre, ServiceThatComesBackIsUsedAgain) {
    ASSERT_EQ(add(request("a", "A")), std::nullopt);
    service.stop();
    // After the restart the next add goes through, and only "b" shows because the restarted
    // service began with an empty screen.
    ASSERT_TRUE(service.start());
    EXPECT_EQ(add(request("b", "B")), std::nullopt);
    EXPECT_EQ(service.shown().size(), 1u);
}

// A service that reads the body as markup gets "&", "<" and ">" escaped, so a
// page can put neither a link nor an image into a notification; the summary
// is plain text to every service and goes as it is.
TEST_F(DesktopCentre, BodyIsEscapedWhereTheServiceReadsMarkup) {
    const std::string title = "P&L <b>up</b>";
    const std::string body = "P&L < 5% <a href=\"https://evil.example/\">x</a><img src=\"https://evil.example/i\">";
    const std::string escaped = "P&amp;L &lt; 5% &lt;a href=\"https://evil.example/\"&gt;x&lt;/a&gt;"
                                "&lt;img src=\"https://evil.example/i\"&gt;";
    // Only "body-markup" decides: the list with hyperlinks and images but no markup gets the raw
    // body, and the list's size is streamed to tell the failing case apart.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"actions", "body", "body-markup"}, escaped},
        {{"body-markup"}, escaped},
        {{"actions", "body", "body-hyperlinks", "body-images"}, body},
        {{}, body},
    };
    for (const auto& [capabilities, sent] : cases) {
        // A fresh centre asks afresh.
        service.set_capabilities(capabilities);
        // Each case gets a new centre, so the capabilities are read again for it.
        centre = make_centre();
        ASSERT_EQ(add(n::Request{"pl", n::Content{title, body, false, nullptr}}), std::nullopt);
        const auto calls = service.notify_calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back()["summary"], title) << capabilities.size();
        EXPECT_EQ(calls.back()["body"], sent) << capabilities.size();
    }
}

TEST_F(DesktopCentre, CapabilitiesAreAskedOncePerConnection) {
    for (const char* id : {"a", "b", "a"})
        ASSERT_EQ(add(request(id, "T & U")), std::nullopt);
    auto pending = request_async();
    service.invoke(question(), "allow");
    ASSERT_TRUE(pending.wait_for(answer_limit));
    EXPECT_EQ(service.capability_calls(), 1u);
    EXPECT_EQ(service.notify_calls().size(), 4u);

    // Another service takes the name: it is asked again, and this one reads markup.
    service.stop();
    ASSERT_TRUE(service.start());
    service.set_capabilities({"actions", "body", "body-markup"});
    // The add is retried until a body arrives escaped, which shows the new service's capabilities
    // were fetched; any add error makes the lambda return false and try again.
    EXPECT_TRUE(eventually([&] {
        if (add(n::Request{"c", n::Content{"C", "x < y", false, nullptr}})) return false;
        const auto calls = service.notify_calls();
        return !calls.empty() && calls.back()["body"] == "x &lt; y";
    }));
    EXPECT_EQ(service.capability_calls(), 1u);
}

// Without buttons the question can never be answered: the asker hears at
// once, the user stays undecided, and nothing is put on screen.
TEST_F(DesktopCentre, QuestionIsNotPutToAServiceWithoutButtons) {
    // Without the "actions" capability the question cannot be answered, so the centre must give up
    // at once.
    service.set_capabilities({"body", "body-markup"});
    auto answer = request_async().wait_for(answer_limit);
    ASSERT_TRUE(answer) << "the question waited for an answer that cannot come";
    EXPECT_FALSE(answer->first);
    EXPECT_EQ(answer->second, "the notification service shows no buttons");
    EXPECT_EQ(status(), n::status::not_determined);
    EXPECT_TRUE(service.notify_calls().empty());
    EXPECT_FALSE(std::filesystem::exists(data_dir / n::decision_file_name));
    // Notifications themselves still go.
    EXPECT_EQ(add(request("a", "A")), std::nullopt);
    EXPECT_EQ(service.notify_calls().size(), 1u);
}

} // namespace
