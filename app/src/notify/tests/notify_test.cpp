/*
 * Tests notify::notify and notify::request_notification_permission through the fake centre. notify
 * reads permission first and refuses everything when it is not granted. Then it trims id, title
 * and body, requires a non-empty id and title, shortens the id and body, drops any href keep_href
 * would drop, and passes on the centre's refusal. request_notification_permission answers a word
 * from a pool thread. Calls that come while a question is open share its answer.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "fake_centre.hpp"
#include "notify/notify.hpp"

namespace {

namespace pn = platform::notifications;
using namespace std::chrono_literals;

// Expected failures, compared for equality with the Status that notify returns.
const platform::Status switched_off =
    platform::fail("Notifications are switched off for Kelmora Trading on this computer.");
const platform::Status needs_name = platform::fail("A notification needs a name and a title.");

std::string repeat(char c, std::size_t n) {
    return std::string(n, c);
}

TEST(Notify, PermissionGateComesFirst) {
    fake::Host fake;
    // Not determined, denied and the unknown value 4 all count as switched off.
    for (auto status : {pn::status::not_determined, pn::status::denied, pn::AuthorizationStatus{4}}) {
        fake.centre->status = status;
        EXPECT_EQ(notify::notify("a", "A", "", std::nullopt, fake.host()), switched_off);
        // Nothing else is looked at: an empty title and a bad link give the same answer.
        EXPECT_EQ(notify::notify("", "  ", "", std::string("//evil"), fake.host()), switched_off);
    }
    // None of the six calls reached the centre's add.
    EXPECT_TRUE(fake.centre->requests().empty());
}

TEST(Notify, WithoutABundleIdentifierItIsSwitchedOff) {
    fake::Host fake;
    EXPECT_EQ(notify::notify("a", "A", "B", std::nullopt, fake.host(std::nullopt)), switched_off);
    // Zero lookups shows the centre was never fetched when the identifier is missing.
    EXPECT_EQ(*fake.lookups, 0);
}

TEST(Notify, StatusThatComesTooLateIsSwitchedOff) {
    fake::Host fake;
    fake.centre->status_after = fake::never;
    // The fake holds the status answer forever, so only the host's short waits can end the call,
    // and the missing answer reads as switched off.
    EXPECT_EQ(notify::notify("a", "A", "B", std::nullopt, fake.host(std::string("id"), {50ms, 50ms, 50ms})),
              switched_off);
}

TEST(Notify, ShowsTheShortenedNoticeWithAKeptLink) {
    fake::Host fake;
    // Id and title lose the white space around them. The 401-character body is over the 400 limit,
    // so it keeps 399 and gains the ellipsis: 400 scalars.
    EXPECT_EQ(notify::notify("  order-7\n", "\tFilled ", repeat('b', 401), std::string("/orders/7?x=1#f"), fake.host()),
              platform::Status());
    auto requests = fake.centre->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].identifier, "order-7");
    EXPECT_EQ(requests[0].content.title, "Filled");
    EXPECT_EQ(requests[0].content.body, repeat('b', 399) + "\u2026");
    EXPECT_EQ(requests[0].content.user_info, nlohmann::json({{"href", "/orders/7?x=1#f"}}));
}

TEST(Notify, LinkThatIsNotASameSitePathIsDroppedSilently) {
    fake::Host fake;
    // Each bad link is dropped and the notice is still shown. It gets a null user_info, the same
    // as having no href.
    for (std::string href :
         {"", "orders", " /orders", "//evil.example", "/a\\b", "https://evil.example/", "/\t/evil"}) {
        EXPECT_EQ(notify::notify("a", "A", "", href, fake.host()), platform::Status()) << href;
        EXPECT_TRUE(fake.centre->requests().back().content.user_info.is_null()) << href;
    }
    EXPECT_EQ(notify::notify("a", "A", "", std::nullopt, fake.host()), platform::Status());
    EXPECT_TRUE(fake.centre->requests().back().content.user_info.is_null());
}

TEST(Notify, NeedsANameAndATitleAfterTrimming) {
    fake::Host fake;
    const std::pair<std::string, std::string> cases[] = {
        {"", "Title"}, {"id", ""}, {" \t", "Title"}, {"id", "\u00a0\n"}};
    for (const auto& [id, title] : cases)
        EXPECT_EQ(notify::notify(id, title, "body", std::nullopt, fake.host()), needs_name);
    EXPECT_TRUE(fake.centre->requests().empty());
    // An empty body is fine.
    EXPECT_EQ(notify::notify("id", "Title", "  ", std::nullopt, fake.host()), platform::Status());
    // A body of only spaces is trimmed to empty rather than refused.
    EXPECT_EQ(fake.centre->requests().at(0).content.body, "");
}

TEST(Notify, LongIdsSharingTheirStartBecomeOneIdentifier) {
    fake::Host fake;
    // 119 characters plus "first" or "second" is over the 120 id limit. Both shorten to the stem
    // plus the ellipsis, so the second notice takes the first one's identifier.
    const std::string stem = repeat('i', 119);
    ASSERT_TRUE(notify::notify(stem + "first", "A", "", std::nullopt, fake.host()));
    ASSERT_TRUE(notify::notify(stem + "second", "B", "", std::nullopt, fake.host()));
    auto requests = fake.centre->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].identifier, stem + "\u2026");
    EXPECT_EQ(requests[1].identifier, requests[0].identifier);
}

TEST(Notify, CentresRefusalIsTheAnswer) {
    fake::Host fake;
    // The centre's own error text follows a fixed prefix in the failure.
    fake.centre->add_error = "Too many";
    EXPECT_EQ(notify::notify("a", "A", "", std::nullopt, fake.host()),
              platform::fail("The notification could not be shown: Too many"));
}

struct Answer {
    std::string word;
    std::thread::id thread;
};

// The promise is held by shared_ptr so the callback stays copyable; a std::promise cannot be
// copied. The answering thread is recorded to check where the word came from.
std::future<Answer> ask(platform::Runtime& runtime, const notify::system::Host& host) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    notify::request_notification_permission(
        [promise](std::string word) {
            promise->set_value({std::move(word), std::this_thread::get_id()});
        },
        runtime, host);
    return future;
}

TEST(RequestNotificationPermission, AnswersTheWordFromTheBlockingPoolWithoutHoldingTheCaller) {
    platform::Runtime runtime(2, 4);
    fake::Host fake;
    fake.centre->grant_after = 300ms;
    const auto start = std::chrono::steady_clock::now();
    auto answer = ask(runtime, fake.host());
    // The call returns long before the 300 ms grant, so the caller is not blocked on the question.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    const auto got = answer.get();
    EXPECT_EQ(got.word, "granted");
    EXPECT_NE(got.thread, std::this_thread::get_id());
}

TEST(RequestNotificationPermission, AnswersEachWord) {
    platform::Runtime runtime(2, 4);
    fake::Host fake;
    fake.centre->granted = false;
    // Because the request is refused, the word comes from the status read afterwards: 1 gives
    // "denied", and 0 and the unknown 7 give "default".
    const std::pair<pn::AuthorizationStatus, std::string> cases[] = {{1, "denied"}, {0, "default"}, {7, "default"}};
    for (const auto& [status, word] : cases) {
        fake.centre->status = status;
        auto answer = ask(runtime, fake.host());
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(answer.get().word, word);
    }
    // Outside a bundle the answer is "denied" without asking, so asked_options keeps the three
    // from the loop.
    auto outside = ask(runtime, fake.host(std::nullopt));
    ASSERT_EQ(outside.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(outside.get().word, "denied");
    EXPECT_TRUE(fake.centre->asked_options.size() == 3u);
}

TEST(RequestNotificationPermission, BlockingPartThatFailsAnswersDefault) {
    platform::Runtime runtime(2, 4);
    notify::system::Host broken{
        std::string("id"), []() -> std::shared_ptr<pn::Centre> { throw std::runtime_error("no centre"); }, {}};
    auto answer = ask(runtime, broken);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get().word, "default");
}

// One question at a time: whoever asks while it is open joins it and gets its
// answer, one blocking thread in all; the next call after it closed asks anew.
TEST(RequestNotificationPermission, CallsWhileTheQuestionIsOpenJoinItAndGetItsAnswer) {
    platform::Runtime runtime(2, 64);
    fake::Host fake;
    struct Case {
        bool granted;
        pn::AuthorizationStatus afterwards; // what is read when the user did not allow
        const char* word;
    };
    // Dismissed without an answer: still undecided, and not asked again for
    // the calls that waited on it.
    const Case cases[] = {{true, pn::status::not_determined, "granted"},
                          {false, pn::status::not_determined, "default"},
                          {false, pn::status::denied, "denied"}};
    // One question is expected per case, however many of the 200 callers join it.
    std::size_t asked = 0;
    for (const auto& c : cases) {
        fake.centre->granted = c.granted;
        fake.centre->status = c.afterwards;
        fake.centre->grant_after = 500ms;
        std::vector<std::future<Answer>> answers;
        // All 200 calls start while the 500 ms grant is pending, so each call after the first
        // finds the question open.
        for (int i = 0; i < 200; ++i)
            answers.push_back(ask(runtime, fake.host()));
        for (auto& answer : answers) {
            ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << c.word;
            EXPECT_EQ(answer.get().word, c.word);
        }
        // Exactly one more authorization request per case shows that the joiners did not ask
        // again.
        EXPECT_EQ(fake.centre->asked_options.size(), ++asked) << c.word;
    }
}
} // namespace
