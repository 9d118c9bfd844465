// The page-command dispatch against a notification centre that answers when
// and how the test says: argument errors, answers given before the handler
// returns, and the permission request answered later from another thread.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "notify/tests/fake_centre.hpp"

namespace {

namespace ps = platform::shell;
namespace pn = platform::notifications;
using nlohmann::json;
using namespace std::chrono_literals;

// What one call was answered with, and on which thread.
struct Answer {
    // When true, value holds the answer; when false, text holds the rejection.
    bool resolved = false;
    json value;       // when resolved
    std::string text; // when rejected
    std::thread::id thread;
    // Lets tests tell the blocking pool's threads from the runtime's workers.
    bool on_worker = false; // a run-time worker rather than the blocking pool
};

// Collects answers from any thread, under a mutex, and wakes waiters on each new one.
class Answers {
  public:
    ps::Responder responder(std::string command) {
        // The callback runs on whichever thread answers. It records that thread, then sorts the
        // variant: JSON means resolved, a string means rejected.
        return ps::Responder(std::move(command), [this](ps::Responder::Answer answer) {
            Answer got;
            got.thread = std::this_thread::get_id();
            got.on_worker = platform::Runtime::on_worker();
            if (auto* value = std::get_if<json>(&answer)) {
                got.resolved = true;
                got.value = std::move(*value);
            } else {
                got.text = std::get<std::string>(answer);
            }
            {
                std::lock_guard lock(mutex_);
                answers_.push_back(std::move(got));
            }
            // Notified after unlocking, so waiters do not wake only to block on the mutex.
            changed_.notify_all();
        });
    }
    // Returns false if fewer than n answers have arrived when the limit (20 s by default) runs
    // out.
    bool wait_for_count(std::size_t n, std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return answers_.size() >= n; });
    }
    // Returns a copy taken under the lock, so callers can read it without holding the mutex.
    std::vector<Answer> all() {
        std::lock_guard lock(mutex_);
        return answers_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Answer> answers_;
};

class Dispatch : public testing::Test {
  protected:
    // Sends one command and returns what the handler said about it.
    bool send(const std::string& command, ps::Payload payload, const notify::system::Host& on) {
        // Every call comes from the same page address and the main window.
        ps::CommandRequest request{command, std::move(payload), "https://kelmora.test/", "main"};
        return dispatch_page_command(request, answers.responder(command), {on, runtime});
    }
    bool send(const std::string& command, ps::Payload payload) { return send(command, std::move(payload), host); }

    // The only answer so far; it must have come before the handler returned.
    Answer only_answer() {
        // If the count is wrong, the EXPECT records the failure and an empty Answer comes back, so
        // the test still runs.
        auto all = answers.all();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? Answer{} : all.front();
    }

    fake::Host fake;
    // Built from the fake, so each test's dispatches reach that fake's centre.
    notify::system::Host host = fake.host();
    platform::Runtime runtime{1, 4};
    Answers answers;
};

// For example, invalid("id", "x") gives "invalid args `id` for command `notify`: x".
std::string invalid(std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `notify`: " + std::string(reason);
}

// Each case removes or retypes one key of a full payload. The keys are checked in the order id,
// title, body, href, and only the first failure is reported.
TEST_F(Dispatch, NotifyTakesItsArgumentsInOrderAndStopsAtTheFirstBadOne) {
    const json full = {{"id", "a"}, {"title", "T"}, {"body", "B"}};
    const auto with = [&](const char* key, json value) {
        json payload = full;
        payload[key] = std::move(value);
        return payload;
    };
    const auto without = [&](const char* key) {
        json payload = full;
        payload.erase(key);
        return payload;
    };
    struct Case {
        ps::Payload payload;
        std::string rejection;
    };
    const std::vector<Case> cases = {
        {json::object(), invalid("id", "command notify missing required key id")},
        // "id" is looked at first: the missing title is never reported.
        {json{{"id", 5}}, invalid("id", "invalid type: integer `5`, expected a string")},
        {with("id", 1.5), invalid("id", "invalid type: floating point `1.5`, expected a string")},
        {with("id", nullptr), invalid("id", "invalid type: null, expected a string")},
        {without("title"), invalid("title", "command notify missing required key title")},
        {with("title", json::array({"T"})), invalid("title", "invalid type: array, expected a string")},
        {with("title", nullptr), invalid("title", "invalid type: null, expected a string")},
        {without("body"), invalid("body", "command notify missing required key body")},
        {with("body", json::object()), invalid("body", "invalid type: object, expected a string")},
        {with("body", json::parse(R"({"a":[[{"b":[]}]]})")),
         invalid("body", "invalid type: object, expected a string")},
        {with("href", 5), invalid("href", "invalid type: integer `5`, expected a string")},
        {with("href", false), invalid("href", "invalid type: boolean `false`, expected a string")},
        {with("href", json::array()), invalid("href", "invalid type: array, expected a string")},
        // A payload that is not an object holds no keys.
        {json::array({"a", "T", "B"}), invalid("id", "command notify missing required key id")},
        {json("a"), invalid("id", "command notify missing required key id")},
        {ps::Bytes{{1, 2, 3}},
         invalid("id", "command notify expected a value for key id but the IPC call used a bytes payload")},
    };
    for (const auto& c : cases) {
        // A fresh collector for each case, so every check sees only that case's answer.
        Answers fresh;
        ps::CommandRequest request{"notify", c.payload, "https://kelmora.test/", "main"};
        // A rejected call still counts as handled, so dispatch returns true.
        EXPECT_TRUE(dispatch_page_command(request, fresh.responder("notify"), {host, runtime}));
        const auto got = fresh.all();
        ASSERT_EQ(got.size(), 1u) << c.rejection;
        EXPECT_FALSE(got[0].resolved) << c.rejection;
        EXPECT_EQ(got[0].text, c.rejection);
    }
    // The operation was never called: not even the permission was read.
    EXPECT_EQ(fake.centre->status_reads, 0);
    EXPECT_TRUE(fake.centre->requests().empty());
}

// A string href reaches the centre as user_info {"href": ...}. A null or missing href gives null
// user_info.
TEST_F(Dispatch, NotifyAnswersNullOnceTheNotificationIsAdded) {
    struct Case {
        json payload;
        json user_info;
    };
    const std::vector<Case> cases = {
        {{{"id", "order-7"}, {"title", "Filled"}, {"body", "3 @ 101.5"}, {"href", "/orders/7"}},
         {{"href", "/orders/7"}}},
        {{{"id", "order-7"}, {"title", "Filled"}, {"body", "3 @ 101.5"}, {"href", nullptr}}, nullptr},
        {{{"id", "order-7"}, {"title", "Filled"}, {"body", "3 @ 101.5"}}, nullptr},
        // Keys the command does not read are ignored.
        {{{"id", "order-7"}, {"title", "Filled"}, {"body", "3 @ 101.5"}, {"icon", 5}, {"actions", {1, 2}}}, nullptr},
    };
    for (const auto& c : cases) {
        Answers fresh;
        ps::CommandRequest request{"notify", c.payload, "https://kelmora.test/", "main"};
        ASSERT_TRUE(dispatch_page_command(request, fresh.responder("notify"), {host, runtime}));
        const auto got = fresh.all();
        ASSERT_EQ(got.size(), 1u) << c.payload;
        EXPECT_TRUE(got[0].resolved) << got[0].text;
        EXPECT_EQ(got[0].value, nullptr);
        // The answer came on the test's own thread, that is, before dispatch returned.
        EXPECT_EQ(got[0].thread, std::this_thread::get_id());
        // Requests pile up across the cases, so back() is the one this case added.
        const auto requests = fake.centre->requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().identifier, "order-7");
        EXPECT_EQ(requests.back().content.title, "Filled");
        EXPECT_EQ(requests.back().content.body, "3 @ 101.5");
        EXPECT_EQ(requests.back().content.user_info, c.user_info) << c.payload;
    }
}

TEST_F(Dispatch, NotifyRejectsWithTheOperationsOwnText) {
    const json empty_texts = {{"id", ""}, {"title", ""}, {"body", ""}};
    // With the fixture's default status, empty texts get the operation's own message.
    EXPECT_TRUE(send("notify", empty_texts));
    EXPECT_EQ(only_answer().text, "A notification needs a name and a title.");

    // With the status denied, the same empty texts get the switched-off message, so denied
    // permission is reported in preference to the missing name.
    fake.centre->status = pn::status::denied;
    Answers denied;
    ps::CommandRequest request{"notify", empty_texts, "https://kelmora.test/", "main"};
    EXPECT_TRUE(dispatch_page_command(request, denied.responder("notify"), {host, runtime}));
    ASSERT_EQ(denied.all().size(), 1u);
    EXPECT_EQ(denied.all()[0].text, "Notifications are switched off for Kelmora Trading on this computer.");

    fake.centre->status = pn::status::authorized;
    // The centre's failure text is appended after "could not be shown: ". An empty body is still
    // accepted.
    fake.centre->add_error = "the screen is locked";
    Answers refused;
    request.payload = json{{"id", "a"}, {"title", "A"}, {"body", ""}};
    EXPECT_TRUE(dispatch_page_command(request, refused.responder("notify"), {host, runtime}));
    ASSERT_EQ(refused.all().size(), 1u);
    EXPECT_FALSE(refused.all()[0].resolved);
    EXPECT_EQ(refused.all()[0].text, "The notification could not be shown: the screen is locked");
}

TEST_F(Dispatch, PermissionIsAnsweredAtOnceWhateverThePayload) {
    struct Case {
        pn::AuthorizationStatus status;
        const char* word;
    };
    // authorized and provisional map to granted, denied to denied, and not_determined, ephemeral
    // and the unknown -1 to default.
    const std::vector<Case> cases = {{pn::status::authorized, "granted"}, {pn::status::provisional, "granted"},
                                     {pn::status::denied, "denied"},      {pn::status::not_determined, "default"},
                                     {pn::status::ephemeral, "default"},  {-1, "default"}};
    // The payload is never read, not even a bytes payload, so every one gets the same answer.
    const std::vector<ps::Payload> payloads = {json::object(), json{{"id", 5}}, json(nullptr), json::array(),
                                               ps::Bytes{{0xff}}};
    for (const auto& c : cases) {
        fake.centre->status = c.status;
        for (const auto& payload : payloads) {
            Answers fresh;
            ps::CommandRequest request{"notification_permission", payload, "https://kelmora.test/", "main"};
            EXPECT_TRUE(dispatch_page_command(request, fresh.responder("notification_permission"), {host, runtime}));
            const auto got = fresh.all();
            ASSERT_EQ(got.size(), 1u);
            EXPECT_TRUE(got[0].resolved);
            EXPECT_EQ(got[0].value, json(c.word));
        }
    }
}

TEST_F(Dispatch, RequestReturnsAtOnceAndIsAnsweredFromTheBlockingPool) {
    // The user takes a while to decide.
    fake.centre->grant_after = 300ms;
    EXPECT_TRUE(send("request_notification_permission", ps::Bytes{}));
    EXPECT_TRUE(answers.all().empty()); // the handler did not wait for the user
    ASSERT_TRUE(answers.wait_for_count(1));
    const auto got = answers.all().front();
    EXPECT_TRUE(got.resolved);
    EXPECT_EQ(got.value, json("granted"));
    // Answered on another thread that is not a runtime worker, so the wait for the user blocks
    // neither the caller nor a worker.
    EXPECT_NE(got.thread, std::this_thread::get_id());
    EXPECT_FALSE(got.on_worker);
}

// Two requests sent while the first is still waiting each get their own answer, and the centre is
// asked twice; the calls are not merged.
TEST_F(Dispatch, RequestsWhilePendingAreEachAnswered) {
    fake.centre->granted = false;
    fake.centre->status = pn::status::denied;
    fake.centre->grant_after = 300ms;
    EXPECT_TRUE(send("request_notification_permission", json::object()));
    EXPECT_TRUE(send("request_notification_permission", json::object()));
    ASSERT_TRUE(answers.wait_for_count(2));
    for (const auto& got : answers.all())
        EXPECT_EQ(got.value, json("denied"));
    EXPECT_EQ(fake.centre->asked_options.size(), 2u);
}

TEST_F(Dispatch, UnansweredRequestFallsBackToThePermissionReadAfterwards) {
    // The centre never answers the request. The answer then comes from the status read afterwards,
    // and not_determined gives default.
    fake.centre->grant_after = fake::never;
    fake.centre->status = pn::status::not_determined;
    const auto waiting = fake.host(std::string("trade.kelmora.test"), {3s, 200ms, 3s});
    EXPECT_TRUE(send("request_notification_permission", json::object(), waiting));
    ASSERT_TRUE(answers.wait_for_count(1));
    EXPECT_EQ(answers.all().front().value, json("default"));
}

TEST_F(Dispatch, WithoutABundleIdentifierNothingReachesTheCentre) {
    // Without a bundle identifier the centre is never looked up: the permission and the request
    // read as denied, and notify gets the switched-off text.
    const auto outside = fake.host(std::nullopt);
    EXPECT_TRUE(send("notification_permission", json::object(), outside));
    EXPECT_TRUE(send("notify", json{{"id", "a"}, {"title", "A"}, {"body", ""}}, outside));
    EXPECT_TRUE(send("request_notification_permission", json::object(), outside));
    // Waits for three because the request may be answered on another thread. The first two answers
    // came before their send returned.
    ASSERT_TRUE(answers.wait_for_count(3));
    const auto got = answers.all();
    EXPECT_EQ(got[0].value, json("denied"));
    EXPECT_EQ(got[1].text, "Notifications are switched off for Kelmora Trading on this computer.");
    EXPECT_EQ(got[2].value, json("denied"));
    EXPECT_EQ(*fake.lookups, 0);
}

TEST_F(Dispatch, OtherNamesAreNotHandledAndNotAnswered) {
    // Names must match exactly, letter case and spaces included. Any other name is neither handled
    // nor answered, and the permission is never read.
    for (const char* name : {"Notify", "notify ", "NOTIFICATION_PERMISSION", "requestNotificationPermission",
                             "plugin:notify|notify", "", "show"}) {
        Answers fresh;
        auto responder = fresh.responder(name);
        ps::CommandRequest request{name, json{{"id", "a"}, {"title", "A"}, {"body", ""}}, "https://kelmora.test/",
                                   "main"};
        EXPECT_FALSE(dispatch_page_command(request, responder, {host, runtime})) << name;
        EXPECT_FALSE(responder.answered()) << name;
    }
    EXPECT_EQ(fake.centre->status_reads, 0);
}

} // namespace
