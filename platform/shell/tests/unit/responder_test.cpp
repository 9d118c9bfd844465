/*
 * Checks that a Responder delivers exactly one answer through its Deliver callback: later resolve
 * or reject calls are ignored, copies share that one answer, the last copy destroyed unanswered
 * rejects with a message naming the command, and eight threads answering at once still deliver
 * once. Answers collects deliveries under a mutex because the racing test delivers from several
 * threads.
 */
#include "platform/shell/command.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace platform::shell {
namespace {

struct Answers {
    std::mutex mutex;
    std::vector<Responder::Answer> got;
    Responder::Deliver deliver() {
        return [this](Responder::Answer a) {
            std::lock_guard lock(mutex);
            got.push_back(std::move(a));
        };
    }
};

TEST(Responder, TheFirstAnswerCountsAndLaterOnesAreIgnored) {
    Answers answers;
    {
        Responder r("notify", answers.deliver());
        EXPECT_FALSE(r.answered());
        r.resolve(nlohmann::json("granted"));
        r.reject("late");
        r.resolve(1);
        EXPECT_TRUE(r.answered());
    }
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(std::get<nlohmann::json>(answers.got[0]), "granted");
}

TEST(Responder, DroppedUnansweredIsRejectedOnce) {
    Answers answers;
    {
        Responder r("request_notification_permission", answers.deliver());
        Responder copy = r; // the last copy to go answers
    }
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(std::get<std::string>(answers.got[0]),
              "command request_notification_permission was dropped without an answer");
}

TEST(Responder, AnswersRacingFromManyThreadsDeliverExactlyOnce) {
    for (int round = 0; round < 50; ++round) {
        Answers answers;
        {
            Responder r("c", answers.deliver());
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t)
                threads.emplace_back([r, t] { r.resolve(t); });
            for (auto& t : threads)
                t.join();
        }
        ASSERT_EQ(answers.got.size(), 1u);
    }
}

} // namespace
} // namespace platform::shell
