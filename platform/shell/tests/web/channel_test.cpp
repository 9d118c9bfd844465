// The page-command channel end to end in a real web view: the calling frame's
// own address, the window label, the invoke key, the access gate, plugin
// commands, and answers given at once, later from another thread, or never.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "web_test.hpp"

namespace kelmora::test {
namespace {

using namespace platform::shell;
using nlohmann::json;

struct Seen {
    Inbox<CommandRequest> handled; // what reached the page-command handler
    Inbox<CommandRequest> gated;   // what the access gate was asked about
    Inbox<CommandRequest> plugin;  // what reached the plugin
};

PageCommandHandler handler(std::shared_ptr<Seen> seen) {
    return [seen](const AppHandle&, const CommandRequest& request, Responder responder) {
        seen->handled.push(request);
        const std::string& name = request.command;
        if (name == "echo" || name == "done" || name == "done-inner") {
            responder.resolve(std::get<json>(request.payload));
        } else if (name == "later") {
            std::thread([responder] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                responder.resolve("from a worker");
            }).detach();
        } else if (name == "bytes") {
            responder.resolve(std::get<Bytes>(request.payload).data);
        } else if (name == "drop") {
            // Handled, but the responder goes unanswered.
        } else {
            return false;
        }
        return true;
    };
}

// Standard error of the whole process goes to a file while this lives, and
// is written out as it was afterwards: the scenario counts the shell's lines.
class StderrCapture {
  public:
    explicit StderrCapture(std::filesystem::path file) : file_(std::move(file)) {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (saved_ < 0 || fd < 0 || dup2(fd, STDERR_FILENO) < 0) ADD_FAILURE() << "standard error cannot be captured";
        if (fd >= 0) close(fd);
    }
    ~StderrCapture() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        const std::string captured = text();
        std::fwrite(captured.data(), 1, captured.size(), stderr);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() const {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // The lines that hold `what`.
    std::size_t lines_with(std::string_view what) const {
        std::istringstream in(text());
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find(what) != std::string::npos;
        return n;
    }

  private:
    std::filesystem::path file_;
    int saved_ = -1;
};

const CommandRequest* find(const std::vector<CommandRequest>& calls, std::string_view command, const json& payload) {
    for (const auto& call : calls)
        if (call.command == command && std::get_if<json>(&call.payload) && std::get<json>(call.payload) == payload)
            return &call;
    return nullptr;
}

void channel_scenario() {
    const auto root = private_environment();
    auto server = serve_files(pages_dir());
    auto seen = std::make_shared<Seen>();
    Context context = test_context();
    context.access = [seen](const CommandRequest& request) -> std::optional<std::string> {
        seen->gated.push(request);
        if (request.command == "secret") return "Command secret not allowed by ACL";
        return std::nullopt;
    };
    AppBuilder builder;
    builder.on_page_command(handler(seen));
    builder.plugin({"opener", {}, [seen](const AppHandle&, const CommandRequest& request, Responder responder) {
                        seen->plugin.push(request);
                        responder.resolve(json{{"opened", std::get<json>(request.payload)["url"]}});
                    }});
    auto driver = [&server, seen, root](const AppHandle& app) {
        StderrCapture log(root / "stderr.txt");
        ASSERT_TRUE(WindowBuilder(app, "main", WindowUrl::external(server.url("/channel.html"))).build());
        const auto count = [](std::string_view name) {
            return [name](const std::vector<CommandRequest>& calls) {
                return std::ranges::count_if(calls, [&](const auto& c) { return c.command == name; }) > 0;
            };
        };
        ASSERT_TRUE(seen->handled.wait(count("done")));
        ASSERT_TRUE(seen->handled.wait(count("done-inner")));

        const auto handled = seen->handled.items();
        const json report = std::get<json>(std::ranges::find(handled, "done", &CommandRequest::command)->payload);
        EXPECT_EQ(report["echo"], (json{{"ok", {{"n", 1}, {"text", "héllo"}, {"list", {true, nullptr}}}}}));
        EXPECT_EQ(report["absent"], (json{{"ok", json::object()}}));
        EXPECT_EQ(report["refused"], (json{{"err", "Command secret not allowed by ACL"}}));
        EXPECT_EQ(report["plugin"], (json{{"ok", {{"opened", "https://example.test/"}}}}));
        EXPECT_EQ(report["noPlugin"], (json{{"err", "plugin nobody not found"}}));
        EXPECT_EQ(report["unknown"], (json{{"err", "command unknown not found"}}));
        EXPECT_EQ(report["dropped"], (json{{"err", "command drop was dropped without an answer"}}));
        EXPECT_EQ(report["later"], (json{{"ok", "from a worker"}}));
        EXPECT_EQ(report["bytes"], (json{{"ok", {1, 2, 255}}}));
        EXPECT_TRUE(report["unserialisable"].contains("err")) << report["unserialisable"];
        EXPECT_EQ(report["forgedAnswered"], false);
        // One line each on standard error, and nothing else about them.
        const std::string dropped = "kelmora shell: dropped page command ";
        EXPECT_EQ(log.lines_with(dropped), 5u) << log.text();
        EXPECT_EQ(log.lines_with(dropped + "\"echo\" from window \"main\": wrong invoke key"), 1u);
        EXPECT_EQ(log.lines_with(dropped + "\"echo\" from window \"main\": no invoke key"), 1u);
        EXPECT_EQ(log.lines_with(dropped + "\"echo\" from window \"main\": an invoke key that is not text"), 2u);
        EXPECT_EQ(log.lines_with(dropped + "\"?\" from window \"main\": no invoke key"), 1u);

        // Each call carries its own frame's address and its window's label.
        const auto* main_echo = find(handled, "echo", json{{"n", 1}, {"text", "héllo"}, {"list", {true, nullptr}}});
        ASSERT_TRUE(main_echo);
        EXPECT_EQ(main_echo->url, server.url("/channel.html"));
        EXPECT_EQ(main_echo->window_label, "main");
        const auto* inner_echo = find(handled, "echo", json{{"frame", "inner"}});
        ASSERT_TRUE(inner_echo);
        EXPECT_EQ(inner_echo->url, server.url("/channel_inner.html", "127.0.0.1"));
        EXPECT_EQ(inner_echo->window_label, "main");

        // What the gate refused, plugin commands and the forged call never
        // reached the handler; the gate saw every call with a right key.
        for (const auto& call : handled) {
            EXPECT_NE(call.command, "secret");
            EXPECT_FALSE(call.command.starts_with("plugin:")) << call.command;
            const auto* payload = std::get_if<json>(&call.payload);
            EXPECT_FALSE(payload && payload->is_object() && payload->contains("forged"));
        }
        const auto gated = seen->gated.items();
        EXPECT_TRUE(std::ranges::any_of(gated, [](const auto& c) { return c.command == "plugin:opener|open"; }));
        EXPECT_TRUE(std::ranges::any_of(gated, [](const auto& c) { return c.command == "plugin:nobody|open"; }));
        ASSERT_EQ(seen->plugin.items().size(), 1u);
        EXPECT_EQ(seen->plugin.items()[0].command, "open");
        EXPECT_EQ(seen->plugin.items()[0].window_label, "main");

        // A second window's calls carry its own label.
        ASSERT_TRUE(WindowBuilder(app, "extra-1", WindowUrl::external(server.url("/channel_inner.html"))).build());
        ASSERT_TRUE(seen->handled.wait([](const auto& calls) {
            return std::ranges::any_of(
                calls, [](const auto& c) { return c.command == "done-inner" && c.window_label == "extra-1"; });
        }));
    };
    run_scenario(std::move(builder), driver, {}, std::move(context));
}

TEST(Channel, CallsCarryTheirFrameAndWindowAndAreAnsweredExactlyOnce) {
    // The forged calls' only trace is the shell's lines on standard error.
    EXPECT_EXIT(channel_scenario(), ::testing::ExitedWithCode(0),
                "dropped page command \"echo\" from window \"main\": no invoke key");
}

} // namespace
} // namespace kelmora::test
