/*
 * Tests how a pressed notification reaches the app. pressed_from builds a Pressed from a centre
 * response, taking the href only when user_info holds it as a string. Listener answers the present
 * question at once, and for any action it runs the callback stored in a PressCell and then
 * acknowledges. PressCell keeps only the first callback it is given. start stores the callback and
 * makes a Listener the centre's delegate, or outside a bundle only stores it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fake_centre.hpp"
#include "notify/listener.hpp"

namespace {

namespace pn = platform::notifications;
namespace sys = notify::system;

// The title "T", body "B" and the true third field are fixed because no test here looks at them;
// only the id, the user_info and sometimes the action vary.
pn::Response response(std::string id, nlohmann::json user_info, std::string action = "default") {
    return pn::Response{pn::Request{std::move(id), pn::Content{"T", "B", true, std::move(user_info)}},
                        std::move(action)};
}

TEST(PressedFrom, HrefOnlyWhenItIsText) {
    // No checking happens here: an empty string and a text that is not a path both come through
    // unchanged. Non-string values, a missing key and a non-object user_info all give no href.
    const std::pair<nlohmann::json, std::optional<std::string>> cases[] = {
        {{{"href", "/orders/7"}}, "/orders/7"},
        {{{"href", ""}}, ""},
        {{{"href", "not checked: https://x"}}, "not checked: https://x"},
        {{{"href", 5}}, std::nullopt},
        {{{"href", nullptr}}, std::nullopt},
        {{{"href", {"/a"}}}, std::nullopt},
        {{{"other", "/a"}}, std::nullopt},
        {nlohmann::json::object(), std::nullopt},
        {nullptr, std::nullopt},
        {nlohmann::json::array({"href", "/a"}), std::nullopt},
    };
    for (const auto& [info, href] : cases) {
        SCOPED_TRACE(info.dump());
        EXPECT_EQ(sys::pressed_from(response("order-7", info)), (notify::Pressed{"order-7", href}));
    }
}

TEST(Listener, PresentsInFullWhileInFront) {
    sys::PressCell cell;
    sys::Listener listener(cell);
    unsigned answered = 0;
    listener.will_present(pn::Request{"a", {}}, [&](unsigned options) { answered = options; });
    // will_present answers synchronously, since answered is read right after the call with no
    // wait.
    EXPECT_EQ(answered, 26u);
}

TEST(Listener, PressRunsTheCallbackOnItsThreadBeforeItIsAcknowledged) {
    sys::PressCell cell;
    std::vector<std::string> order;
    std::thread::id callback_thread;
    cell.set([&](notify::Pressed press) {
        callback_thread = std::this_thread::get_id();
        order.push_back("callback " + press.id + " " + press.href.value_or("-"));
    });
    sys::Listener listener(cell);
    // Any action counts as a press.
    listener.did_receive(response("a", {{"href", "/x"}}, "some-other-action"), [&] { order.push_back("done"); });
    // Both entries exist before did_receive returns, so the callback and the acknowledgement run
    // inline, in that order.
    EXPECT_EQ(order, (std::vector<std::string>{"callback a /x", "done"}));
    EXPECT_EQ(callback_thread, std::this_thread::get_id());
}

TEST(Listener, PressWithoutACallbackIsAcknowledgedAndDropped) {
    sys::PressCell cell;
    sys::Listener listener(cell);
    int done = 0;
    // A null user_info gives a press with no href. With no callback stored, done still counts
    // exactly one acknowledgement.
    listener.did_receive(response("a", nullptr), [&] { ++done; });
    EXPECT_EQ(done, 1);
}

TEST(Listener, CallbackThatThrowsStillLetsThePressBeAcknowledged) {
    sys::PressCell cell;
    cell.set([](notify::Pressed) { throw std::runtime_error("boom"); });
    sys::Listener listener(cell);
    int done = 0;
    // The thrown exception must neither escape did_receive nor skip the completion handler.
    listener.did_receive(response("a", nullptr), [&] { ++done; });
    EXPECT_EQ(done, 1);
}

TEST(PressCell, KeepsTheFirstCallbackAndReleasesLaterOnes) {
    sys::PressCell cell;
    auto first_handle = std::make_shared<int>(1);
    auto second_handle = std::make_shared<int>(2);
    std::weak_ptr<int> second_watch = second_handle;
    std::vector<int> seen;
    EXPECT_TRUE(cell.set([&seen, h = std::move(first_handle)](notify::Pressed) { seen.push_back(*h); }));
    EXPECT_FALSE(cell.set([&seen, h = std::move(second_handle)](notify::Pressed) { seen.push_back(*h); }));
    // The rejected callback is destroyed during set, so the handle it captured has no owner left;
    // the cell keeps no copy of it.
    EXPECT_TRUE(second_watch.expired());
    (*cell.get())(notify::Pressed{"a", std::nullopt});
    // Only the first callback ran, so seen holds its handle's 1 and never 2.
    EXPECT_EQ(seen, std::vector<int>{1});
}

TEST(Start, StoresTheCallbackThenInstallsTheListener) {
    fake::Host fake;
    sys::PressCell cell;
    std::vector<notify::Pressed> presses;
    sys::start([&](notify::Pressed p) { presses.push_back(std::move(p)); }, fake.host(), cell);
    // The cell is filled and the delegate is a Listener. The press given to that delegate reaches
    // the callback passed to start, so both are wired to the same cell.
    ASSERT_NE(cell.get(), nullptr);
    auto delegate = fake.centre->current_delegate();
    ASSERT_NE(delegate, nullptr);
    ASSERT_NE(dynamic_cast<sys::Listener*>(delegate.get()), nullptr);
    int done = 0;
    delegate->did_receive(response("n", {{"href", "/n"}}), [&] { ++done; });
    EXPECT_EQ(presses, (std::vector<notify::Pressed>{{"n", std::string("/n")}}));
    EXPECT_EQ(done, 1);
}

TEST(Start, OutsideABundleStoresTheCallbackAndInstallsNothing) {
    fake::Host fake;
    sys::PressCell cell;
    sys::start([](notify::Pressed) {}, fake.host(std::nullopt), cell);
    EXPECT_NE(cell.get(), nullptr);
    EXPECT_EQ(fake.centre->current_delegate(), nullptr);
    // Without an identifier the centre getter is never called, so lookups stays 0 and no delegate
    // is set.
    EXPECT_EQ(*fake.lookups, 0);
}

} // namespace
