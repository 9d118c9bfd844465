/*
 * Tests the hand-over wire format. encode_hand_over writes the working directory, then a double
 * NUL, then the arguments joined by single NULs. decode_hand_over splits at the first double NUL
 * and cuts the rest at each NUL, and it drops the whole message if any byte is ill-formed UTF-8.
 * hand_over_from_bytes replaces ill-formed bytes with U+FFFD, so what it makes always decodes
 * back, and current_hand_over reads this process's own directory and arguments.
 */
#include "platform/single_instance/hand_over.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace si = platform::single_instance;
using namespace std::string_literals;

namespace {
const std::string R = "\xEF\xBF\xBD"; // U+FFFD
}

// An empty argument list encodes as "/w\0\0", but decoding that gives one empty argument, so this
// case does not round-trip.
TEST(HandOver, EncodesByteForByte) {
    const struct {
        si::HandOver message;
        std::string bytes;
    } cases[] = {
        {{"/home/u", {"/opt/app", "--x"}}, "/home/u\0\0/opt/app\0--x"s},
        {{"/", {"/opt/app"}}, "/\0\0/opt/app"s},
        {{"", {"/opt/app"}}, "\0\0/opt/app"s},
        {{"/w", {"/opt/app", "", "b", ""}}, "/w\0\0/opt/app\0\0b\0"s},
        {{"/w", {}}, "/w\0\0"s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(si::encode_hand_over(c.message), c.bytes);
}

// Only the first double NUL counts. In "/w\0\0\0\0x" the split falls at index 2, and the rest
// "\0\0x" becomes three arguments: "", "" and "x".
TEST(HandOver, ReceiverSplitsAtTheFirstDoubleNul) {
    const struct {
        std::string bytes;
        std::optional<si::HandOver> message;
    } cases[] = {
        {"/home/u\0\0/opt/app\0--x"s, si::HandOver{"/home/u", {"/opt/app", "--x"}}},
        {"/w\0\0/opt/app\0\0b\0"s, si::HandOver{"/w", {"/opt/app", "", "b", ""}}},
        {"\0\0a"s, si::HandOver{"", {"a"}}},
        {"/w\0\0"s, si::HandOver{"/w", {""}}},
        {"\0\0\0"s, si::HandOver{"", {"", ""}}},
        {"/w\0\0\0\0x"s, si::HandOver{"/w", {"", "", "x"}}},
        // No double NUL: an empty directory and one empty argument.
        {"just text"s, si::HandOver{"", {""}}},
        {"a\0b\0c"s, si::HandOver{"", {""}}},
        {""s, si::HandOver{"", {""}}},
        // Well-formed UTF-8, including U+FFFD itself, passes.
        {"/caf\xC3\xA9\0\0"s + R, si::HandOver{"/caf\xC3\xA9", {R}}},
        // Anything ill-formed drops the whole message.
        {"/w\0\0\xFF"s, std::nullopt},
        {"\xC3\0\0a"s, std::nullopt},
        {"/w\0\0a\0\xED\xA0\x80"s, std::nullopt},
        {"no separator \xC0\xAF"s, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(si::decode_hand_over(c.bytes), c.message) << testing::PrintToString(c.bytes);
}

TEST(HandOver, RoundTripsWhatASenderMakesFromRawBytes) {
    const std::string args[] = {"/opt/app", "", "two words", "\xFF\xFEx", "caf\xC3\xA9"};
    // The lone high bytes here are ill-formed, so each is replaced by its own U+FFFD, as the next
    // lines expect.
    const auto message = si::hand_over_from_bytes("/tmp/d\xE9j\xE0", args);
    EXPECT_EQ(message.cwd, "/tmp/d" + R + "j" + R);
    EXPECT_EQ(message.args, (std::vector<std::string>{"/opt/app", "", "two words", R + R + "x", "caf\xC3\xA9"}));
    // This round-trips because every field is now well-formed and there is at least one argument.
    EXPECT_EQ(si::decode_hand_over(si::encode_hand_over(message)), message);
}

TEST(HandOver, CurrentProcessGivesItsDirectoryAndArguments) {
    const auto message = si::current_hand_over();
    EXPECT_EQ(message.cwd, std::filesystem::current_path().string());
    ASSERT_FALSE(message.args.empty());
    // This holds only when the test binary keeps this file name.
    EXPECT_EQ(std::filesystem::path(message.args[0]).filename(), "platform_single_instance_tests");
}
