// The navigation policy in a real web view: the live origin stays inside,
// web, mail and telephone addresses of anywhere else go to the system's
// default handler (a recorder registered in the private XDG folders) while
// the window stays, and everything else is refused without any effect;
// "kelmora.localhost" is an address like any other.

#include <fstream>

#include "shell/main_window.hpp"
#include "shell/page.hpp"
#include "window_scenario.hpp"

namespace kelmora::window_test {
namespace {

namespace fs = std::filesystem;
namespace ps = platform::shell;
using nlohmann::json;

// With the pointer, as a user clicks: what the user started always goes out.
void click(const ps::Window& window, const std::string& id) {
    EXPECT_TRUE(user_click(window, id)) << id;
}

void plain_links() {
    WindowScenario scenario;
    auto& server = scenario.server();
    const auto& opened = scenario.opened();
    scenario.run_on_dashboard([&server, &opened](const ps::AppHandle& app, const ps::Window& main) {
        ASSERT_TRUE(js(main, "window.mark = 'kept'"));

        const std::pair<std::string, std::string> outside[] = {
            {"other", server.url("/elsewhere.html", "127.0.0.1")},
            {"plain-http", "http://localhost:" + std::to_string(server.port()) + "/insecure.html"},
            {"other-port", "https://localhost:8443/"},
            {"mail", "mailto:desk@kelmora.test"},
            {"phone", "tel:+61200000000"},
        };
        for (std::size_t i = 0; i < std::size(outside); ++i) {
            click(main, outside[i].first);
            ASSERT_TRUE(opened.wait_for_count(i + 1)) << outside[i].first;
            EXPECT_EQ(opened.addresses()[i], outside[i].second);
        }
        // Refused with no effect at all; the mail link after them shows
        // that nothing was handed over in between.
        click(main, "data");
        click(main, "file");
        click(main, "mail");
        ASSERT_TRUE(opened.wait_for_count(std::size(outside) + 1));
        EXPECT_EQ(opened.addresses().back(), "mailto:desk@kelmora.test");

        // The window stayed where it was, and no other page was fetched.
        EXPECT_EQ(js_json(main, "[location.href, window.mark]"), json::array({server.url("/"), "kept"}));
        EXPECT_EQ(server.count("/elsewhere.html") + server.count("/insecure.html"), 0u);
        EXPECT_TRUE(app.state<shell::Page>().ready.load());
        EXPECT_EQ(app.windows().size(), 1u);

        // A page of the live origin is shown in the same window.
        click(main, "same");
        ASSERT_TRUE(shows(main, server.url("/second.html")));
        EXPECT_TRUE(eventually([&] { return app.state<shell::Page>().ready.load(); }));
        EXPECT_EQ(opened.addresses().size(), std::size(outside) + 1) << json(opened.addresses()).dump();
    });
}

TEST(Navigation, PlainLinksOutsideGoToTheDefaultHandlerTheWindowStaysAndTheRestIsRefused) {
    KELMORA_IN_CHILD(plain_links());
}

// ---------------------------------------------------------------------------

void inner_frames() {
    WindowScenario scenario;
    auto& server = scenario.server();
    const auto& opened = scenario.opened();
    scenario.run_on_dashboard([&server, &opened](const ps::AppHandle&, const ps::Window& main) {
        ASSERT_TRUE(js(main, "location.href = '/frames.html'"));
        ASSERT_TRUE(shows(main, server.url("/frames.html")));

        // Another site's frame is handed outside and refused in the frame.
        ASSERT_TRUE(opened.wait_for_count(1));
        EXPECT_EQ(opened.addresses(), std::vector<std::string>{server.url("/elsewhere.html", "127.0.0.1")});
        EXPECT_EQ(server.count("/elsewhere.html"), 0u);
        // about:blank and blob frames load.
        EXPECT_TRUE(js_until(main,
                             "[document.getElementById('blank').contentDocument?.URL,"
                             " !!document.getElementById('blob').contentDocument?.getElementById('inside')]",
                             json::array({"about:blank", true})));
        EXPECT_EQ(js_json(main, "location.href"), server.url("/frames.html"));
    });
}

TEST(Navigation, AnInnerFrameOfAnotherSiteGoesOutsideWhileBlankAndBlobFramesLoad) {
    KELMORA_IN_CHILD(inner_frames());
}

// ---------------------------------------------------------------------------

// "kelmora.localhost", like every "*.localhost" name, reaches whatever
// listens on this machine; it is no page of the program's.
void asset_host_goes_outside() {
    WindowScenario scenario;
    auto& server = scenario.server();
    const auto& opened = scenario.opened();
    const std::string loopback = "http://kelmora.localhost:" + std::to_string(server.port()) + "/";
    // Another address for the redirect: the same one twice within a few
    // seconds would be handed over once.
    const std::string redirected = loopback + "away";
    ASSERT_TRUE(server.set_routes({{"/away", {.status = 302, .headers = {{"Location", redirected}}}}}));
    scenario.run_on_dashboard([&](const ps::AppHandle& app, const ps::Window& main) {
        ASSERT_TRUE(js(main, "window.mark = 'kept'"));

        // Sent there by the dashboard's script.
        ASSERT_TRUE(js(main, "location.href = '" + loopback + "'"));
        ASSERT_TRUE(opened.wait_for_count(1));
        EXPECT_EQ(opened.addresses()[0], loopback);

        // Sent there by a redirect of the live origin.
        ASSERT_TRUE(js(main, "location.href = '/away'"));
        ASSERT_TRUE(opened.wait_for_count(2));
        EXPECT_EQ(opened.addresses()[1], redirected);
        EXPECT_EQ(server.count("/away"), 1u);

        // The dashboard stayed, with no load in between.
        EXPECT_EQ(js_json(main, "[location.href, window.mark]"), json::array({server.url("/"), "kept"}));
        EXPECT_TRUE(app.state<shell::Page>().ready.load());
        EXPECT_EQ(app.windows().size(), 1u);
    });
}

TEST(Navigation, KelmoraLocalhostGoesToTheDefaultHandlerFromAScriptAndFromARedirect) {
    KELMORA_IN_CHILD(asset_host_goes_outside());
}

} // namespace
} // namespace kelmora::window_test
