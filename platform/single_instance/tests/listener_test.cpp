// The running copy's listener against raw clients of the same user.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "platform/single_instance/single_instance.hpp"
#include "test_support.hpp"

namespace si = platform::single_instance;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// A running copy in this process with its listener started.
struct Listener {
    // Declared before primary, so the identifier exists when claim runs in the initializer and is
    // destroyed after primary.
    test::TmpFiles tmp;
    test::Received received;
    platform::Runtime runtime{1, 2};
    si::Primary primary;

    // Without a callback, calls are pushed into received for next() to read in order.
    explicit Listener(si::Settings settings = {}, si::OnSecondInstance callback = nullptr)
        : primary(claim(tmp.identifier, settings)) {
        primary.start_listener(callback ? std::move(callback) : si::OnSecondInstance(received.callback()), runtime);
    }
    // clean_up runs in the destructor body, before tmp's destructor removes the socket path and
    // the runtime folder.
    ~Listener() { primary.clean_up(); }

    // Throws if acquire yields anything but Primary, for example when the copy finds one already
    // running, so the test fails in the constructor rather than on a missing listener.
    static si::Primary claim(const std::string& identifier, const si::Settings& settings) {
        auto outcome = si::acquire(identifier, {}, settings);
        if (!std::holds_alternative<si::Primary>(outcome)) throw std::runtime_error("not the running copy");
        return std::move(std::get<si::Primary>(outcome));
    }
};

// Sent after the cases: everything received before it came from them, in order.
const std::string sentinel = "/sentinel\0\0end"s;

} // namespace

// Cases without a call must give none. The sentinel comes last, so a stray call from a dropped
// case would shift the order and fail a comparison. A message with no separator still gives the
// empty call, while a bad byte anywhere gives nothing.
TEST(Listener, EachCompleteWellFormedMessageGivesOneCall) {
    const struct {
        std::string bytes;
        std::optional<si::HandOver> call;
    } cases[] = {
        {"/w\0\0/opt/app\0--x"s, si::HandOver{"/w", {"/opt/app", "--x"}}},
        {"/w\0\0/opt/app\0\0\0"s, si::HandOver{"/w", {"/opt/app", "", "", ""}}},
        {"no separator at all"s, si::HandOver{"", {""}}},
        {""s, si::HandOver{"", {""}}},
        {"/w\0\0/opt/app\0\xFF"s, std::nullopt},
        {"\xE2\x82\0\0/opt/app"s, std::nullopt},
    };
    Listener listener;
    for (const auto& c : cases)
        ASSERT_TRUE(test::raw_send(listener.tmp.path, c.bytes));
    ASSERT_TRUE(test::raw_send(listener.tmp.path, sentinel));
    for (const auto& c : cases) {
        if (!c.call) continue;
        EXPECT_EQ(listener.received.next(), c.call) << testing::PrintToString(c.bytes);
    }
    EXPECT_EQ(listener.received.next(), (si::HandOver{"/sentinel", {"end"}}));
}

// With io_timeout at 300 ms, the half-finished client must not keep the sentinel's call from
// arriving within next()'s wait.
TEST(Listener, ASilentClientIsDroppedAfterTheTimeOut) {
    si::Settings settings;
    settings.io_timeout = 300ms;
    Listener listener(settings);

    // Connected, never finishing its message.
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, listener.tmp.path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // "/half" has no double NUL and the socket stays open, so the message never completes.
    ASSERT_EQ(::send(silent, "/half", 5, 0), 5);

    ASSERT_TRUE(test::raw_send(listener.tmp.path, sentinel));
    EXPECT_EQ(listener.received.next(), (si::HandOver{"/sentinel", {"end"}}));
    ::close(silent);
}

TEST(Listener, AnOversizedMessageIsDropped) {
    si::Settings settings;
    settings.max_message = 64;
    Listener listener(settings);
    // This sends 4 + 100 = 104 bytes against a limit of 64, so no call may come before the
    // sentinel's.
    ASSERT_TRUE(test::raw_send(listener.tmp.path, "/w\0\0"s + std::string(100, 'a')));
    ASSERT_TRUE(test::raw_send(listener.tmp.path, sentinel));
    EXPECT_EQ(listener.received.next(), (si::HandOver{"/sentinel", {"end"}}));
}

// The callback records each call before it throws, so seen proves the throwing call ran and that
// the sentinel was still served after it.
TEST(Listener, ACallbackThatThrowsDoesNotStopIt) {
    test::Received seen;
    Listener listener({}, [&seen](std::vector<std::string> args, std::string cwd) {
        const bool fail = cwd == "/throw";
        seen.push(std::move(args), std::move(cwd));
        if (fail) throw std::runtime_error("callback failed");
    });
    ASSERT_TRUE(test::raw_send(listener.tmp.path, "/throw\0\0a"s));
    ASSERT_TRUE(test::raw_send(listener.tmp.path, sentinel));
    EXPECT_EQ(seen.next(), (si::HandOver{"/throw", {"a"}}));
    EXPECT_EQ(seen.next(), (si::HandOver{"/sentinel", {"end"}}));
}

// The second start_listener must not replace the first: the sentinel reaches only the first
// callback, and second stays empty for 100 ms.
TEST(Listener, StartsOnlyOnce) {
    Listener listener;
    test::Received second;
    listener.primary.start_listener(second.callback(), listener.runtime);
    ASSERT_TRUE(test::raw_send(listener.tmp.path, sentinel));
    EXPECT_TRUE(listener.received.next());
    EXPECT_FALSE(second.next(100ms));
}
