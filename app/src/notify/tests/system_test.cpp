/*
 * Tests notify::system against the fake centre. permission_of maps a raw status to a Permission.
 * permission, request and show fetch the centre through the host's getter and wait no longer than
 * the host's Waits. A late or missing answer gives Default for permission, falls back to a status
 * read for request, and counts as shown for show. A host whose bundle identifier is missing or
 * empty answers without fetching the centre.
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "fake_centre.hpp"
#include "notify/system.hpp"

namespace {

namespace pn = platform::notifications;
namespace sys = notify::system;
using notify::Permission;
using namespace std::chrono_literals;

// Waits short enough that the timeout cases end within a fraction of a second.
constexpr sys::Waits short_waits{100ms, 200ms, 100ms};

// steady_clock is used because it never jumps with changes to the system time.
template <class F> std::chrono::steady_clock::duration timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::steady_clock::now() - start;
}

// Only 1 gives Denied and only 2 and 3 give Granted. Any other value, including negatives and the
// type's extremes, gives Default.
TEST(PermissionOf, StatusTable) {
    const std::pair<pn::AuthorizationStatus, Permission> cases[] = {
        {0, Permission::Default},
        {1, Permission::Denied},
        {2, Permission::Granted},
        {3, Permission::Granted},
        {4, Permission::Default},
        {5, Permission::Default},
        {-1, Permission::Default},
        {std::numeric_limits<pn::AuthorizationStatus>::max(), Permission::Default},
        {std::numeric_limits<pn::AuthorizationStatus>::min(), Permission::Default},
    };
    for (auto [status, permission] : cases)
        EXPECT_EQ(sys::permission_of(status), permission) << status;
}

TEST(System, WithoutABundleIdentifierNothingAsksTheCentre) {
    fake::Host fake;
    // An empty identifier is treated the same as no identifier.
    for (const auto& identifier : {std::optional<std::string>(), std::optional<std::string>("")}) {
        const auto host = fake.host(identifier);
        EXPECT_EQ(sys::permission(host), Permission::Denied);
        EXPECT_EQ(sys::request(host), Permission::Denied);
        EXPECT_EQ(sys::show(notify::Notice{"a", "A", "", std::nullopt}, host),
                  platform::fail("Notifications need the installed app."));
    }
    EXPECT_EQ(*fake.lookups, 0);
}

TEST(System, PermissionIsTheCentresStatus) {
    fake::Host fake;
    const std::pair<pn::AuthorizationStatus, Permission> cases[] = {{0, Permission::Default},
                                                                    {1, Permission::Denied},
                                                                    {2, Permission::Granted},
                                                                    {3, Permission::Granted},
                                                                    {4, Permission::Default}};
    // Read in place when the centre can, else through its own thread; the
    // answer is the same either way.
    for (const bool in_place : {false, true}) {
        fake.centre->reads_in_place = in_place;
        for (auto [status, permission] : cases) {
            fake.centre->status = status;
            EXPECT_EQ(sys::permission(fake.host()), permission) << status << (in_place ? " in place" : "");
        }
    }
    // Five reads went through the callback in the first pass and five in place in the second, so
    // in-place reading replaced the callback read.
    EXPECT_EQ(fake.centre->status_reads, 5);
    EXPECT_EQ(fake.centre->status_reads_in_place, 5);
}

TEST(System, LateOrMissingStatusGivesDefaultAndTheLateAnswerIsDropped) {
    fake::Host fake;
    fake.centre->status = pn::status::authorized;
    fake.centre->status_after = 400ms;
    Permission got{};
    // The status would come at 400 ms, but the wait ends first, so permission returns Default
    // early.
    EXPECT_LT(timed([&] { got = sys::permission(fake.host(std::string("id"), short_waits)); }), 400ms);
    EXPECT_EQ(got, Permission::Default);
    // Here the fake keeps the callback and never calls it, so only the wait can end the call.
    fake.centre->status_after = fake::never;
    EXPECT_EQ(sys::permission(fake.host(std::string("id"), short_waits)), Permission::Default);
    fake.centre.reset(); // gives the late answer into the caller's abandoned channel
}

TEST(System, StatusWaitIsThreeSeconds) {
    EXPECT_EQ(sys::Waits{}.settings, 3s);
    EXPECT_EQ(sys::Waits{}.add, 3s);
    EXPECT_EQ(sys::Waits{}.authorization, 300s);
    fake::Host fake;
    fake.centre->status = pn::status::authorized;
    fake.centre->status_after = 1500ms;
    // An answer at 1.5 s is inside the 3 s wait and gives Granted.
    EXPECT_EQ(sys::permission(fake.host()), Permission::Granted);
    fake.centre->status_after = 4500ms;
    Permission got{};
    const auto took = timed([&] { got = sys::permission(fake.host()); });
    EXPECT_EQ(got, Permission::Default);
    // At 4.5 s the answer misses the wait: the call gives Default after at least 3 s and returns
    // before that answer arrives.
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 4500ms);
}

TEST(System, GrantedRequestAnswersWithoutReadingAgain) {
    fake::Host fake;
    fake.centre->granted = true;
    fake.centre->status = pn::status::denied;
    EXPECT_EQ(sys::request(fake.host()), Permission::Granted);
    // A grant is returned as Granted directly: the denied status is never read.
    EXPECT_EQ(fake.centre->status_reads, 0);
    EXPECT_EQ(fake.centre->asked_options, std::vector<unsigned>{6});
}

TEST(System, RefusedRequestAnswersThePermissionReadAfterwards) {
    fake::Host fake;
    fake.centre->granted = false;
    fake.centre->status = pn::status::denied;
    EXPECT_EQ(sys::request(fake.host()), Permission::Denied);
    // A refusal is followed by one status read, whose denied value is the answer.
    EXPECT_EQ(fake.centre->status_reads, 1);
    // The read after it gets no answer in time either.
    fake.centre->status_after = fake::never;
    // That read also gets no answer in time, so the result is Default.
    EXPECT_EQ(sys::request(fake.host(std::string("id"), short_waits)), Permission::Default);
}

TEST(System, UnansweredRequestFallsBackToThePermissionAfterItsWait) {
    fake::Host fake;
    fake.centre->grant_after = fake::never;
    fake.centre->status = pn::status::not_determined;
    Permission got{};
    const auto took = timed([&] { got = sys::request(fake.host(std::string("id"), short_waits)); });
    EXPECT_EQ(got, Permission::Default);
    // The call waits out the full authorization wait, then reads the status once; not_determined
    // gives Default.
    EXPECT_GE(took, short_waits.authorization);
    EXPECT_EQ(fake.centre->status_reads, 1);

    // A grant that comes after the wait is dropped; the read decides.
    fake.centre->grant_after = 600ms;
    fake.centre->status = pn::status::denied;
    // The 600 ms grant comes after the wait, so the denied status read decides.
    EXPECT_EQ(sys::request(fake.host(std::string("id"), short_waits)), Permission::Denied);
    fake.centre.reset();
}

TEST(System, RequestForANotice) {
    // request_for copies the fields, always turns the sound on, and puts the href into user_info
    // as given.
    auto with_link = sys::request_for(notify::Notice{"order-7", "Filled", "3 @ 101.5", std::string("/orders/7")});
    EXPECT_EQ(with_link.identifier, "order-7");
    EXPECT_EQ(with_link.content.title, "Filled");
    EXPECT_EQ(with_link.content.body, "3 @ 101.5");
    EXPECT_TRUE(with_link.content.sound);
    EXPECT_EQ(with_link.content.user_info, nlohmann::json({{"href", "/orders/7"}}));

    auto without = sys::request_for(notify::Notice{"x", "T", "", std::nullopt});
    EXPECT_TRUE(without.content.user_info.is_null());
    EXPECT_EQ(without.content.body, "");
    auto empty_link = sys::request_for(notify::Notice{"x", "T", "", std::string()});
    // request_for does not filter: even an empty href is stored. With no href, user_info stays
    // null.
    EXPECT_EQ(empty_link.content.user_info, nlohmann::json({{"href", ""}}));
}

TEST(System, ShowReportsTheCentresRefusal) {
    fake::Host fake;
    fake.centre->add_error = "Too many notifications";
    EXPECT_EQ(sys::show(notify::Notice{"a", "A", "", std::nullopt}, fake.host()),
              platform::fail("The notification could not be shown: Too many notifications"));
    ASSERT_EQ(fake.centre->requests().size(), 1u);
    EXPECT_EQ(fake.centre->requests()[0].identifier, "a");
}

TEST(System, ShowWithoutAnAnswerInTimeCountsAsShown) {
    fake::Host fake;
    fake.centre->add_error = "refused, but too late";
    fake.centre->add_after = 400ms;
    // The refusal comes after the add wait has ended, so it is ignored and the show counts as
    // done.
    EXPECT_EQ(sys::show(notify::Notice{"a", "A", "", std::nullopt}, fake.host(std::string("id"), short_waits)),
              platform::Status());
    fake.centre->add_after = fake::never;
    EXPECT_EQ(sys::show(notify::Notice{"a", "A", "", std::nullopt}, fake.host(std::string("id"), short_waits)),
              platform::Status());
    fake.centre.reset();
}

TEST(System, CallsFromManyThreadsEachGetTheirOwnAnswer) {
    fake::Host fake;
    fake.centre->status = pn::status::provisional;
    fake.centre->status_after = 20ms;
    std::vector<std::thread> threads;
    std::atomic<int> granted{0};
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] { granted += sys::permission(fake.host()) == Permission::Granted; });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(granted, 16);
}

} // namespace
