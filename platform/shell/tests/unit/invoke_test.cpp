#include "core/invoke.hpp"

#include <gtest/gtest.h>

#include <set>

namespace platform::shell::core {
namespace {

using nlohmann::json;

TEST(InvokeMessage, ReadsKeyCommandUrlAndPayload) {
    auto m = parse_invoke(R"({"key":"k1","cmd":"notify","url":"https://a.test/x?y#z","payload":{"id":"1","n":[1,2]}})",
                          "k1");
    ASSERT_TRUE(m) << m.error().reason;
    EXPECT_EQ(m->key, "k1");
    EXPECT_EQ(m->command, "notify");
    EXPECT_EQ(m->url, "https://a.test/x?y#z");
    EXPECT_EQ(std::get<json>(m->payload), json::parse(R"({"id":"1","n":[1,2]})"));
}

TEST(InvokeMessage, PayloadForms) {
    struct Case {
        const char* message;
        Payload payload;
    };
    const Case cases[] = {
        {R"({"key":"k","cmd":"c","url":"u"})", json::object()},
        {R"({"key":"k","cmd":"c","url":"u","payload":null})", json(nullptr)},
        {R"({"key":"k","cmd":"c","url":"u","payload":"text"})", json("text")},
        {R"({"key":"k","cmd":"c","url":"u","payload":[1,"a"]})", json::parse(R"([1,"a"])")},
        {R"({"key":"k","cmd":"c","url":"u","bytes":[0,255,7]})", Bytes{{0, 255, 7}}},
        {R"({"key":"k","cmd":"c","url":"u","bytes":[]})", Bytes{}},
    };
    for (const auto& c : cases) {
        auto m = parse_invoke(c.message, "k");
        ASSERT_TRUE(m) << c.message;
        EXPECT_EQ(m->payload, c.payload) << c.message;
    }
}

// A call without this run's key is told apart before anything else of it is
// read: it gets no reply, whatever else is wrong with it.
TEST(InvokeMessage, CallsWithoutTheRunsKeyAreUnkeyed) {
    struct Case {
        const char* message;
        const char* command;
        const char* reason;
    };
    const Case cases[] = {
        {"", "?", "not a page command"},
        {"not json", "?", "not a page command"},
        {"[1,2]", "?", "not a page command"},
        {R"("text")", "?", "not a page command"},
        {R"({"cmd":"echo","url":"u"})", "echo", "no invoke key"},
        {R"({"cmd":"echo"})", "echo", "no invoke key"},
        {R"({})", "?", "no invoke key"},
        {R"({"key":1,"cmd":"echo","url":"u"})", "echo", "an invoke key that is not text"},
        {R"({"key":null,"cmd":"echo","url":"u"})", "echo", "an invoke key that is not text"},
        {R"({"key":["k"],"cmd":"echo","url":"u"})", "echo", "an invoke key that is not text"},
        {R"({"key":"K","cmd":"echo","url":"u"})", "echo", "wrong invoke key"},
        {R"({"key":"","cmd":"echo","url":"u"})", "echo", "wrong invoke key"},
        {R"({"key":"k","url":"u"})", nullptr, nullptr}, // keyed: malformed, not unkeyed
        {R"({"key":"not-k","cmd":["c"],"url":"u"})", "?", "wrong invoke key"},
        {R"({"key":"x","cmd":"a\nb\u0000c","url":"u"})", "a?b?c", "wrong invoke key"},
    };
    for (const auto& c : cases) {
        auto m = parse_invoke(c.message, "k");
        ASSERT_FALSE(m) << c.message;
        EXPECT_EQ(m.error().unkeyed, c.command != nullptr) << c.message;
        if (!c.command) continue;
        EXPECT_EQ(m.error().command, c.command) << c.message;
        EXPECT_EQ(m.error().reason, c.reason) << c.message;
    }
    // The name printed for a dropped call is cut to one short line.
    auto long_name = parse_invoke(R"({"cmd":")" + std::string(500, 'x') + R"("})", "k");
    ASSERT_FALSE(long_name);
    EXPECT_EQ(long_name.error().command, std::string(80, 'x'));
}

TEST(InvokeMessage, RefusesMalformedKeyedMessages) {
    const char* cases[] = {
        R"({"key":"k","url":"u"})",
        R"({"key":"k","cmd":"c"})",
        R"({"key":"k","cmd":["c"],"url":"u"})",
        R"({"key":"k","cmd":"c","url":"u","bytes":"AAEC"})",
        R"({"key":"k","cmd":"c","url":"u","bytes":[256]})",
        R"({"key":"k","cmd":"c","url":"u","bytes":[-1]})",
        R"({"key":"k","cmd":"c","url":"u","bytes":[1.5]})",
    };
    for (const char* c : cases) {
        auto m = parse_invoke(c, "k");
        ASSERT_FALSE(m) << c;
        EXPECT_FALSE(m.error().unkeyed) << c;
        EXPECT_FALSE(m.error().reason.empty()) << c;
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

TEST(InvokeAnswer, ResolveAndRejectForms) {
    EXPECT_EQ(encode_answer(json(nullptr)), R"({"ok":null})");
    EXPECT_EQ(encode_answer(json("granted")), R"({"ok":"granted"})");
    EXPECT_EQ(encode_answer(std::string("Command x not allowed by ACL")), R"({"err":"Command x not allowed by ACL"})");
    // Text from the program that is not UTF-8 is replaced, not thrown.
    EXPECT_EQ(json::parse(encode_answer(std::string("bad \xff byte")))["err"], "bad \xEF\xBF\xBD byte");
}

} // namespace
} // namespace platform::shell::core
