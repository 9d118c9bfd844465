// Page-command routing in the core, with a backend that records instead of a
// web view: the invoke key is checked before anything else, the access gate
// sees every keyed call and nothing else, and a call that passes goes to its
// plugin or to the page-command handler, whose answer is the reply.

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "recording_backend.hpp"

namespace platform::shell {
namespace {

using nlohmann::json;
using test::RecordingBackend;

// A builder whose only setting is the page-command handler.
AppBuilder handling(PageCommandHandler handler) {
    AppBuilder builder;
    builder.on_page_command(std::move(handler));
    return builder;
}

class Routing : public ::testing::Test {
  protected:
    // Builds the application with `builder` and `gate`, and its one window.
    void build(AppBuilder builder, AccessGate gate = {}) {
        Context context;
        // Records each request the gate is asked about, then defers to the test's gate, or allows
        // the call (nullopt) when none was given.
        context.access = [this, gate](const CommandRequest& request) -> std::optional<std::string> {
            asked.push_back(request);
            return gate ? gate(request) : std::nullopt;
        };
        auto made = std::move(builder.default_menu(false)).build(std::move(context));
        ASSERT_TRUE(made) << made.error().message;
        app.emplace(std::move(*made));
        // Read right after the build, before another build can change last.
        backend = RecordingBackend::last;
        auto window = WindowBuilder(app->handle(), "main", WindowUrl::app("index.html")).build();
        ASSERT_TRUE(window) << window.error().message;
        ASSERT_EQ(backend->made.size(), 1u);
        window_id = backend->made[0].id;
    }

    // The invoke key the core holds; only calls carrying it are routed.
    std::string key() const { return backend->app->invoke_key; }

    json call(const std::string& command, json payload = json::object()) const {
        // A well-formed call with id 1 and the right key, which tests alter to make the faulty
        // ones.
        return {{"id", 1}, {"key", key()}, {"cmd", command}, {"payload", std::move(payload)}};
    }

    // What the window's isolated world gets back for `text`, posted as it
    // posts a call: the frame's address, a line break, the call.
    std::vector<std::string> send(const std::string& text) {
        // Replies live in a shared vector because answers may come after send returns;
        // last_replies keeps that vector for tests that check it later.
        auto replies = std::make_shared<std::vector<std::string>>();
        // The frame's address comes first, then a line break, then the call text, as an isolated
        // world posts it.
        backend->app->page_message(window_id, "https://app.example/page\n" + text,
                                   [replies](const std::string& r) { replies->push_back(r); });
        last_replies = replies;
        return *replies;
    }
    std::vector<std::string> send(const json& message) { return send(message.dump()); }

    // Expected replies to call id 1: ok carries the value, err carries the error text.
    static std::string ok(const json& value) { return json{{"id", 1}, {"ok", value}}.dump(); }
    static std::string err(const std::string& text) { return json{{"id", 1}, {"err", text}}.dump(); }

    std::optional<App> app;
    RecordingBackend* backend = nullptr;
    std::uint64_t window_id = 0;
    std::vector<CommandRequest> asked; // what the access gate saw
    std::shared_ptr<std::vector<std::string>> last_replies;
};

TEST_F(Routing, ACallWithoutThisRunsKeyGetsNoReplyAndNeverReachesTheGate) {
    int handled = 0;
    build(handling([&handled](const AppHandle&, const CommandRequest&, Responder r) {
        ++handled;
        r.resolve(true);
        return true;
    }));
    const std::string right = key();
    // The invoke key is 32 characters long.
    ASSERT_EQ(right.size(), 32u);
    const json base = call("echo");
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    };
    auto with_key = [&](json key) {
        json m = base;
        m["key"] = std::move(key);
        return m.dump();
    };
    json keyless = base;
    keyless.erase("key");
    // Keys of the wrong type, keys with wrong text, and messages that are not a keyed call; each
    // must be dropped with exactly the logged reason given.
    const std::vector<Case> cases{
        {"no key", keyless.dump(), "no invoke key"},
        {"a number", with_key(42), "an invoke key that is not text"},
        {"null", with_key(nullptr), "an invoke key that is not text"},
        {"a list", with_key(json::array({right})), "an invoke key that is not text"},
        {"empty", with_key(""), "wrong invoke key"},
        {"one digit short", with_key(right.substr(1)), "wrong invoke key"},
        {"one digit more", with_key(right + "0"), "wrong invoke key"},
        {"one digit changed", with_key(std::string(right).replace(0, 1, right[0] == 'a' ? "b" : "a")),
         "wrong invoke key"},
        {"not JSON", "{\"key\": \"" + right + "\"", "not a page command"},
        {"a list message", json::array({right, "echo"}).dump(), "not a page command"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const auto replies = send(c.text);
        const std::string log = testing::internal::GetCapturedStderr();
        // A dropped call gets one empty reply rather than a JSON answer.
        EXPECT_EQ(replies, std::vector<std::string>{""}) << c.what;
        EXPECT_NE(log.find(std::string("kelmora shell: dropped page command ")), std::string::npos) << c.what;
        EXPECT_NE(log.find(std::string("from window \"main\": ") + c.reason), std::string::npos) << c.what << log;
    }
    // Unkeyed calls are dropped before the gate, so the gate and the handler never saw any of
    // them.
    EXPECT_TRUE(asked.empty()) << "a call without the key reached the access gate";
    EXPECT_EQ(handled, 0);

    // The same call with the right key then passes, and it is the gate's first request.
    EXPECT_EQ(send(call("echo")), std::vector<std::string>{ok(true)});
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(Routing, TheGateSeesTheCallsFactsAndItsRefusalIsTheAnswer) {
    int handled = 0;
    build(handling([&handled](const AppHandle&, const CommandRequest&, Responder) {
              ++handled;
              return true;
          }),
          [](const CommandRequest& r) -> std::optional<std::string> {
              // Refuses every call; the refusal text becomes the err reply word for word.
              return "Command " + r.command + " not allowed by ACL";
          });
    EXPECT_EQ(send(call("notify", {{"title", "t"}})),
              std::vector<std::string>{err("Command notify not allowed by ACL")});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].command, "notify");
    EXPECT_EQ(asked[0].url, "https://app.example/page");
    EXPECT_EQ(asked[0].window_label, "main");
    // The gate sees the frame's address from the message's first line, the window's label, and the
    // payload as sent.
    EXPECT_EQ(std::get<json>(asked[0].payload), (json{{"title", "t"}}));
    // Plugin commands are asked about under their whole name.
    send(call("plugin:updater|check"));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].command, "plugin:updater|check");
    // Every call was refused, so the handler never ran.
    EXPECT_EQ(handled, 0);
}

TEST_F(Routing, ACallThatPassesGoesToItsPluginOrToTheHandler) {
    std::vector<std::string> plugin_saw;
    AppBuilder builder;
    // The quiet plugin below is given no handler.
    builder.plugin({"echo", {}, [&plugin_saw](const AppHandle&, const CommandRequest& r, Responder answer) {
                        plugin_saw.push_back(r.command);
                        answer.resolve(r.command);
                    }});
    builder.plugin({"quiet", {}, {}});
    builder.plugin(
        {"thrower", {}, [](const AppHandle&, const CommandRequest&, Responder) { throw std::runtime_error("no"); }});
    builder.on_page_command([](const AppHandle&, const CommandRequest& r, Responder answer) {
        if (r.command == "boom") throw std::runtime_error("no");
        if (r.command != "ping") return false;
        answer.resolve("pong");
        return true;
    });
    build(std::move(builder));
    struct Case {
        const char* command;
        std::string reply;
    };
    // Traced: plugin:echo|say reaches echo as say, plugin:echo with no bar reaches it as the empty
    // command, a missing plugin and a plugin without a handler are both not found, a throwing
    // plugin failed; the handler answers ping, returns false for echo (not found), and throws on
    // boom (failed).
    const Case cases[] = {
        {"plugin:echo|say", ok("say")},
        {"plugin:echo", ok("")},
        {"plugin:missing|x", err("plugin missing not found")},
        {"plugin:quiet|x", err("plugin quiet not found")},
        {"plugin:thrower|x", err("plugin thrower failed")},
        {"ping", ok("pong")},
        {"echo", err("command echo not found")},
        {"boom", err("command boom failed")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(send(call(c.command)), std::vector<std::string>{c.reply}) << c.command;
    // The plugin sees only the part after the bar.
    EXPECT_EQ(plugin_saw, (std::vector<std::string>{"say", ""}));
}

TEST_F(Routing, AGateThatFailsRefusesTheCall) {
    bool handled = false;
    build(handling([&handled](const AppHandle&, const CommandRequest&, Responder) {
              handled = true;
              return true;
          }),
          [](const CommandRequest&) -> std::optional<std::string> { throw std::runtime_error("broken list"); });
    // A gate that throws refuses the call with a generic message, and the handler is not run.
    EXPECT_EQ(send(call("notify")), std::vector<std::string>{err("the access check failed")});
    EXPECT_FALSE(handled);
}

TEST_F(Routing, AKeyedCallThatDoesNotReadIsAnsweredWithWhyAndNotAsked) {
    build(AppBuilder());
    // The key is right, so unlike an unkeyed call these get a reason back: a missing id, and a
    // byte of 256, which is outside 0 to 255.
    json no_id = call("notify");
    no_id.erase("id");
    json bad_bytes = call("notify");
    bad_bytes["bytes"] = json::array({1, 256});
    for (const auto& message : {no_id, bad_bytes}) {
        const auto replies = send(message);
        ASSERT_EQ(replies.size(), 1u);
        const auto answer = json::parse(replies[0]);
        EXPECT_TRUE(answer["err"].get<std::string>().starts_with("the page command could not be read: ")) << replies[0];
    }
    // Calls that cannot be read are answered before the gate is asked.
    EXPECT_TRUE(asked.empty());
}

TEST_F(Routing, AnAnswerFromAnotherThreadIsRepliedOnTheMainThread) {
    // The answering threads hold their copies until the calls have returned.
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    std::vector<std::thread> answering;
    build(handling([&](const AppHandle&, const CommandRequest& r, Responder answer) {
        // The handler returns before any answer is given, so the reply waits for the answering
        // thread.
        const bool resolves = r.command == "later"; // else the last copy goes unanswered
        answering.emplace_back([answer, released, resolves] {
            released.wait();
            if (resolves) answer.resolve("done");
        });
        return true;
    }));
    // Nothing is replied yet: the answering threads are still waiting on released.
    EXPECT_TRUE(send(call("later")).empty());
    auto later = last_replies;
    EXPECT_TRUE(send(call("forgotten")).empty());
    auto forgotten = last_replies;
    // Releases both threads: later resolves, while forgotten's thread drops the last copy
    // unanswered, which rejects the call.
    go.set_value();
    for (auto& t : answering)
        t.join();
    // Both answers were posted to the main thread, not replied from the answering threads.
    EXPECT_TRUE(later->empty()) << "replied off the main thread";
    EXPECT_TRUE(forgotten->empty()) << "replied off the main thread";
    // Only running the posted jobs delivers the two replies.
    backend->run_posted();
    EXPECT_EQ(*later, std::vector<std::string>{ok("done")});
    EXPECT_EQ(*forgotten, std::vector<std::string>{err("command forgotten was dropped without an answer")});
}

} // namespace
} // namespace platform::shell
