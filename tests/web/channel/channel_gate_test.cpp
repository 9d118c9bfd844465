// The program's access gate in a real application: a page calls a listed
// command from the main window on the live origin and gets through; the
// same call from another scheme, host, port or window, from an inner frame
// of another origin, or from the offline page is refused with the access
// list's text. The live origin here is a local HTTPS server's.

#include "config/access_list.hpp"
#include "offline/assets.hpp"
#include "platform/assets/serve.hpp"
#include "platform/shell/access.hpp"
#include "window_support.hpp"

namespace kelmora::test {
namespace {

using namespace platform::shell;
using kelmora::window_test::js_json;
using nlohmann::json;

// What the page's call got, once it settles.
json result_of(const Window& window, const std::string& expression = "window.__result") {
    json result = nullptr;
    eventually([&] { return !(result = js_json(window, expression + " ?? null").value_or(nullptr)).is_null(); });
    return result;
}

// Shows `url` in `window`, waits for its call to settle and returns what it got.
json call_from(const Window& window, const std::string& url) {
    window.navigate(url);
    json result = nullptr;
    eventually([&] {
        return js_json(window, "location.href") == url &&
               !(result = js_json(window, "window.__result ?? null").value_or(nullptr)).is_null();
    });
    return result;
}

const json refused = {{"err", "Command notification_permission not allowed by ACL"}};
const json handled = {{"ok", "handled"}};

void gate_scenario() {
    private_environment();
    auto live = serve_files(KELMORA_CHANNEL_PAGES);
    auto other_port = serve_files(KELMORA_CHANNEL_PAGES);
    // Plain HTTP on 127.0.0.1: the same pages from another scheme.
    auto plain = HttpsServer::start({.root = KELMORA_CHANNEL_PAGES, .transport = HttpsServer::Transport::http});
    ASSERT_TRUE(plain) << plain.error().message;
    const std::string origin = "https://localhost:" + std::to_string(live.port());

    auto list = platform::acl::resolve({config::app_manifest()}, {config::dashboard_capability(origin)},
                                       config::url_patterns());
    ASSERT_TRUE(list) << list.error().message;
    Context context = test_context();
    context.access = access_gate(std::move(*list));
    context.assets = platform::assets::provider(offline::asset_table(), "default-src 'self'");

    AppBuilder builder;
    // The handler answers whatever reaches it: what is refused, the gate refused.
    builder.on_page_command([](const AppHandle&, const CommandRequest&, Responder responder) {
        responder.resolve("handled");
        return true;
    });
    run_scenario(
        std::move(builder),
        [&, origin](const AppHandle& app) {
            auto main = WindowBuilder(app, "main", WindowUrl::external(live.url("/call.html"))).build();
            ASSERT_TRUE(main);
            EXPECT_EQ(result_of(*main), handled) << "the live origin in the main window";

            const std::string port_text = std::to_string(live.port());
            struct Case {
                std::string url;
                json expected;
            };
            const Case cases[] = {
                {origin + "/call.html?x=1#y", handled},
                {"https://127.0.0.1:" + port_text + "/call.html", refused},
                {"https://kelmora.localhost:" + port_text + "/call.html", refused},
                {other_port.url("/call.html"), refused},
                {"http://localhost:" + std::to_string(plain->port()) + "/call.html", refused},
            };
            for (const auto& c : cases)
                EXPECT_EQ(call_from(*main, c.url), c.expected) << c.url;

            // An inner frame of another origin: refused, while its page gets through.
            const std::string frames = origin + "/frames.html?frame=" + "https://127.0.0.1:" + port_text + "/call.html";
            EXPECT_EQ(call_from(*main, frames), handled);
            EXPECT_EQ(result_of(*main, "window.__frame"), refused);

            // The offline page at the asset origin, in the main window.
            main->navigate("kelmora://localhost/");
            EXPECT_TRUE(eventually([&] { return js_json(*main, "location.href") == "kelmora://localhost/"; }, 20s));
            main->eval("window.__kelmoraInvoke('notification_permission').then("
                       "(ok) => (window.__result = {ok}), (err) => (window.__result = {err}))");
            EXPECT_EQ(result_of(*main), refused) << "the offline page";

            // The live origin in a link window.
            auto link = WindowBuilder(app, "extra-1", WindowUrl::external(live.url("/call.html"))).build();
            ASSERT_TRUE(link);
            EXPECT_EQ(result_of(*link), refused) << "a link window";
        },
        {}, std::move(context));
}

TEST(ChannelGate, OnlyTheLiveOriginInTheMainWindowGetsThrough) {
    EXPECT_EXIT(gate_scenario(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kelmora::test
