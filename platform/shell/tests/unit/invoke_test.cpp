#include "core/invoke.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "platform/thread.hpp"

namespace platform::shell::core {
namespace {

using nlohmann::json;

// What the isolated world posts: the frame's address, a line break, the call.
std::string posted(std::string_view call, std::string_view url = "u") {
    return std::string(url) + "\n" + std::string(call);
}

TEST(InvokeMessage, ReadsIdKeyCommandUrlAndPayload) {
    auto m = parse_invoke(
        posted(R"({"id":7,"key":"k1","cmd":"notify","payload":{"id":"1","n":[1,2]}})", "https://a.test/x?y#z"), "k1");
    ASSERT_TRUE(m) << m.error().reason;
    EXPECT_EQ(m->id, json(7));
    EXPECT_EQ(m->key, "k1");
    EXPECT_EQ(m->command, "notify");
    EXPECT_EQ(m->url, "https://a.test/x?y#z");
    EXPECT_EQ(std::get<json>(m->payload), json::parse(R"({"id":"1","n":[1,2]})"));
}

// The address is the isolated world's, never one the page writes into its
// call; a line break the page writes belongs to the call, not the address.
TEST(InvokeMessage, TheAddressComesOnlyFromBeforeTheFirstLineBreak) {
    struct Case {
        std::string posted;
        const char* url;
    };
    const Case cases[] = {
        {posted(R"({"id":1,"key":"k","cmd":"c","url":"https://evil.test/"})", "https://live.test/"),
         "https://live.test/"},
        {posted(R"({"id":1,"key":"k","cmd":"c","payload":"a\nb"})", "https://live.test/"), "https://live.test/"},
        {"https://live.test/\n{\"id\":1,\n\"key\":\"k\",\"cmd\":\"c\"}", "https://live.test/"},
        {posted(R"({"id":1,"key":"k","cmd":"c"})", ""), ""},
    };
    for (const auto& c : cases) {
        auto m = parse_invoke(c.posted, "k");
        ASSERT_TRUE(m) << c.posted;
        EXPECT_EQ(m->url, c.url) << c.posted;
    }
}

TEST(InvokeMessage, PayloadForms) {
    struct Case {
        const char* call;
        Payload payload;
    };
    const Case cases[] = {
        {R"({"id":1,"key":"k","cmd":"c"})", json::object()},
        {R"({"id":1,"key":"k","cmd":"c","payload":null})", json(nullptr)},
        {R"({"id":1,"key":"k","cmd":"c","payload":"text"})", json("text")},
        {R"({"id":1,"key":"k","cmd":"c","payload":[1,"a"]})", json::parse(R"([1,"a"])")},
        {R"({"id":1,"key":"k","cmd":"c","bytes":[0,255,7]})", Bytes{{0, 255, 7}}},
        {R"({"id":1,"key":"k","cmd":"c","bytes":[]})", Bytes{}},
    };
    for (const auto& c : cases) {
        auto m = parse_invoke(posted(c.call), "k");
        ASSERT_TRUE(m) << c.call;
        EXPECT_EQ(m->payload, c.payload) << c.call;
    }
}

// A call without this run's key is told apart before anything else of it is
// read: it gets no reply, whatever else is wrong with it.
TEST(InvokeMessage, CallsWithoutTheRunsKeyAreUnkeyed) {
    struct Case {
        std::string posted;
        const char* command;
        const char* reason;
    };
    const Case cases[] = {
        {"", "?", "not a page command"},
        {R"({"id":1,"key":"k","cmd":"echo"})", "?", "not a page command"}, // no address before it
        {posted(""), "?", "not a page command"},
        {posted("not json"), "?", "not a page command"},
        {posted("[1,2]"), "?", "not a page command"},
        {posted(R"("text")"), "?", "not a page command"},
        {posted(R"({"id":1,"cmd":"echo"})"), "echo", "no invoke key"},
        {posted(R"({"cmd":"echo"})"), "echo", "no invoke key"},
        {posted(R"({})"), "?", "no invoke key"},
        {posted(R"({"id":1,"key":1,"cmd":"echo"})"), "echo", "an invoke key that is not text"},
        {posted(R"({"id":1,"key":null,"cmd":"echo"})"), "echo", "an invoke key that is not text"},
        {posted(R"({"id":1,"key":["k"],"cmd":"echo"})"), "echo", "an invoke key that is not text"},
        {posted(R"({"id":1,"key":"K","cmd":"echo"})"), "echo", "wrong invoke key"},
        {posted(R"({"id":1,"key":"","cmd":"echo"})"), "echo", "wrong invoke key"},
        {posted(R"({"key":"k","cmd":"echo"})"), nullptr, nullptr}, // keyed: malformed, not unkeyed
        {posted(R"({"id":1,"key":"not-k","cmd":["c"]})"), "?", "wrong invoke key"},
        {posted(R"({"id":1,"key":"x","cmd":"a\nb\u0000c"})"), "a?b?c", "wrong invoke key"},
    };
    for (const auto& c : cases) {
        auto m = parse_invoke(c.posted, "k");
        ASSERT_FALSE(m) << c.posted;
        EXPECT_EQ(m.error().unkeyed, c.command != nullptr) << c.posted;
        if (!c.command) continue;
        EXPECT_EQ(m.error().command, c.command) << c.posted;
        EXPECT_EQ(m.error().reason, c.reason) << c.posted;
    }
    // The name printed for a dropped call is cut to one short line.
    auto long_name = parse_invoke(posted(R"({"cmd":")" + std::string(500, 'x') + R"("})"), "k");
    ASSERT_FALSE(long_name);
    EXPECT_EQ(long_name.error().command, std::string(80, 'x'));
}

// A keyed call that cannot be read is answered with an error under its own
// id; one without a numeric id gets an answer no call of the page waits for.
TEST(InvokeMessage, RefusesMalformedKeyedMessagesUnderTheirId) {
    struct Case {
        const char* call;
        json id;
    };
    const Case cases[] = {
        {R"({"id":3,"key":"k"})", 3},
        {R"({"id":3,"key":"k","cmd":["c"]})", 3},
        {R"({"id":3,"key":"k","cmd":"c","bytes":"AAEC"})", 3},
        {R"({"id":3,"key":"k","cmd":"c","bytes":[256]})", 3},
        {R"({"id":3,"key":"k","cmd":"c","bytes":[-1]})", 3},
        {R"({"id":3,"key":"k","cmd":"c","bytes":[1.5]})", 3},
        // Beyond 32 bits, where a narrower read would wrap round to a byte.
        {R"({"id":3,"key":"k","cmd":"c","bytes":[4294967361]})", 3},
        {R"({"id":3,"key":"k","cmd":"c","bytes":[18446744073709551615]})", 3},
        {R"({"key":"k","cmd":"c"})", nullptr},
        {R"({"id":"3","key":"k","cmd":"c"})", nullptr},
        {R"({"id":[3],"key":"k","cmd":"c"})", nullptr},
    };
    for (const auto& c : cases) {
        auto m = parse_invoke(posted(c.call), "k");
        ASSERT_FALSE(m) << c.call;
        EXPECT_FALSE(m.error().unkeyed) << c.call;
        EXPECT_FALSE(m.error().reason.empty()) << c.call;
        EXPECT_EQ(m.error().id, c.id) << c.call;
    }
}

// `levels` arrays, one inside the next, around `inner`.
std::string nested(int levels, std::string_view inner = "1") {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(levels), ']');
}

// Nesting is bounded while the call is read: what lies too deep is never
// built, so nothing later (a copy, a comparison, an answer) walks it.
TEST(InvokeMessage, NestingIsBoundedWhileReading) {
    const int bound = max_payload_depth;
    const auto call = [](std::string_view key, std::string_view rest) {
        return posted(R"({"id":5,"key":")" + std::string(key) + R"(","cmd":"c",)" + std::string(rest) + "}");
    };
    struct Case {
        std::string posted;
        bool read;
    };
    const Case cases[] = {
        {call("k", R"("payload":)" + nested(bound)), true},
        {call("k", R"("payload":)" + nested(bound + 1)), false},
        {call("k", R"("payload":{"a":)" + nested(bound - 1) + "}"), true},
        {call("k", R"("payload":{"a":)" + nested(bound) + "}"), false},
        {call("k", R"("bytes":)" + nested(bound + 1)), false},
        // Keys the reader ignores count as well.
        {call("k", R"("other":)" + nested(bound + 1)), false},
    };
    for (const auto& c : cases) {
        auto m = parse_invoke(c.posted, "k");
        ASSERT_EQ(m.has_value(), c.read) << c.posted.size();
        if (c.read) continue;
        EXPECT_FALSE(m.error().unkeyed);
        EXPECT_EQ(m.error().id, json(5));
        EXPECT_EQ(m.error().reason, "the invoke message nests deeper than 32 levels");
    }
    // Taken whole up to the bound.
    auto deepest = parse_invoke(call("k", R"("payload":)" + nested(bound)), "k");
    ASSERT_TRUE(deepest);
    EXPECT_EQ(std::get<json>(deepest->payload), json::parse(nested(bound)));
    // Without the key it is dropped as before, deep or not.
    auto unkeyed = parse_invoke(call("x", R"("payload":)" + nested(100000)), "k");
    ASSERT_FALSE(unkeyed);
    EXPECT_TRUE(unkeyed.error().unkeyed);
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string gunzip(const std::filesystem::path& file) {
    std::string out;
    gzFile in = gzopen(file.c_str(), "rb");
    if (!in) return out;
    char chunk[65536];
    int got = 0;
    while ((got = gzread(in, chunk, sizeof chunk)) > 0)
        out.append(chunk, static_cast<std::size_t>(got));
    gzclose(in);
    return out;
}

// Inputs a fuzzer found (tests/data/fuzz-findings, the "invoke-" ones), each a
// call with "@K" for the run's key. The deep one killed the program on the
// main thread's stack, so it is read on a stack of that size.
TEST(InvokeMessage, FuzzFindingsAreRefusedUnderTheirId) {
    const std::filesystem::path dir = std::filesystem::path(KELMORA_TESTDATA_DIR) / "fuzz-findings";
    const std::string key = make_invoke_key();
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"invoke-deep-payload-200k.json.gz", "the invoke message nests deeper than 32 levels"},
        {"invoke-bytes-truncated.json", "the invoke message's bytes hold a value that is not a byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = dir / c.file;
        std::string call = path.extension() == ".gz" ? gunzip(path) : read_file(path);
        ASSERT_FALSE(call.empty());
        for (auto at = call.find("@K"); at != std::string::npos; at = call.find("@K", at))
            call.replace(at, 2, key);
        std::optional<std::expected<InvokeMessage, InvokeFault>> read;
        ASSERT_TRUE(platform::run_thread("deep-call", 8u << 20, platform::Join::wait,
                                         [&] { read = parse_invoke(posted(call), key); }));
        ASSERT_TRUE(read && !*read);
        EXPECT_FALSE((*read).error().unkeyed);
        EXPECT_EQ((*read).error().id, json(1));
        EXPECT_EQ((*read).error().reason, c.reason);
    }
}

TEST(InvokeKey, FreshPerRunAndComparedWhole) {
    std::set<std::string> keys;
    for (int i = 0; i < 50; ++i) {
        const auto key = make_invoke_key();
        EXPECT_EQ(key.size(), 32u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 50u);

    EXPECT_TRUE(same_key("abcd", "abcd"));
    EXPECT_FALSE(same_key("abcd", "abce"));
    EXPECT_FALSE(same_key("abcd", "abc"));
    EXPECT_FALSE(same_key("abcd", "abcde"));
    EXPECT_FALSE(same_key("abcd", ""));
    EXPECT_FALSE(same_key("", "x"));
    EXPECT_FALSE(same_key("", ""));
}

TEST(PluginCommand, SplitsPluginAndCommand) {
    EXPECT_FALSE(plugin_command("notify"));
    EXPECT_FALSE(plugin_command("Plugin:opener|open"));
    auto open = plugin_command("plugin:opener|open_url");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->plugin, "opener");
    EXPECT_EQ(open->command, "open_url");
    auto bare = plugin_command("plugin:updater");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->plugin, "updater");
    EXPECT_EQ(bare->command, "");
}

// The answer carries the call's id back exactly as the call gave it.
TEST(InvokeAnswer, ResolveAndRejectFormsUnderTheCallsId) {
    EXPECT_EQ(encode_answer(json(4), json(nullptr)), R"({"id":4,"ok":null})");
    EXPECT_EQ(encode_answer(json(4), json("granted")), R"({"id":4,"ok":"granted"})");
    EXPECT_EQ(encode_answer(json(-2.5), json(1)), R"({"id":-2.5,"ok":1})");
    EXPECT_EQ(encode_answer(json(9007199254740991), json(1)), R"({"id":9007199254740991,"ok":1})");
    EXPECT_EQ(encode_answer(json(4), std::string("Command x not allowed by ACL")),
              R"({"err":"Command x not allowed by ACL","id":4})");
    // Text from the program that is not UTF-8 is replaced, not thrown.
    EXPECT_EQ(json::parse(encode_answer(json(4), std::string("bad \xff byte")))["err"], "bad \xEF\xBF\xBD byte");
}

} // namespace
} // namespace platform::shell::core
