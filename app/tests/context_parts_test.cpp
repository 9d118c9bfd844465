// The generated context's asset provider and access gate, as the shell calls
// them: the provider with what follows the asset origin, the gate with the
// calling frame's address and window.

#include <gtest/gtest.h>

#include <string>

#include "config/access_list.hpp"
#include "config/live_origin.hpp"
#include "config/record.hpp"
#include "offline/assets.hpp"
#include "platform/shell/access.hpp"
#include "run.hpp"

namespace {

namespace ps = platform::shell;
namespace acl = platform::acl;

// Looks names up exactly, letter case included, and returns the first match. "(none)" marks a
// missing header.
std::string header(const ps::AssetResponse& response, std::string_view name) {
    for (const auto& [n, v] : response.headers)
        if (n == name) return v;
    return "(none)";
}

// The app's manifest and the dashboard capability on a live address of the
// test's choosing.
ps::AccessGate gate_for(const std::string& live) {
    // A live address that fails to parse is reported and replaced by "", so resolve still runs and
    // reports its own error.
    auto origin = config::live_origin(live);
    EXPECT_TRUE(origin) << origin.error().message;
    auto list = acl::resolve({config::app_manifest()}, {config::dashboard_capability(origin.value_or(""))},
                             config::url_patterns());
    EXPECT_TRUE(list) << list.error().message;
    return ps::access_gate(std::move(*list));
}

// Every call has an empty object payload and, unless told otherwise, the main window.
ps::CommandRequest call(std::string command, std::string url, std::string window = "main") {
    return {std::move(command), nlohmann::json::object(), std::move(url), std::move(window)};
}

// Only the scheme, host and port of the calling page count. Userinfo, path, query and fragment are
// ignored, an explicit 443 equals no port, and host letter case does not matter. The window label
// must be exactly "main".
TEST(AccessGate, OnlyTheLiveOriginInTheMainWindowMayCallTheThreeCommands) {
    const auto gate = gate_for("https://app.kelmora.trade");
    struct Case {
        const char* command;
        const char* url;
        const char* window;
        bool granted;
    };
    const Case cases[] = {
        {"notify", "https://app.kelmora.trade/", "main", true},
        {"notification_permission", "https://app.kelmora.trade/markets?x=1#top", "main", true},
        {"request_notification_permission", "https://app.kelmora.trade/a/b/", "main", true},
        {"notify", "https://user:pw@app.kelmora.trade/", "main", true},
        {"notify", "https://app.kelmora.trade:443/", "main", true},
        {"notify", "https://APP.Kelmora.trade/", "main", true}, // hosts are lower-cased by the parser
        // Other windows: link windows, and labels that only look like "main".
        {"notify", "https://app.kelmora.trade/", "extra-1", false},
        {"notify", "https://app.kelmora.trade/", "Main", false},
        {"notify", "https://app.kelmora.trade/", "main2", false},
        // Other pages: the offline page, other schemes, hosts and ports, inner frames.
        {"notification_permission", "kelmora://localhost/", "main", false},
        {"notification_permission", "kelmora://localhost/index.html", "main", false},
        {"notify", "http://app.kelmora.trade/", "main", false},
        {"notify", "https://app.kelmora.trade:8443/", "main", false},
        {"notify", "https://sub.app.kelmora.trade/", "main", false},
        {"notify", "https://kelmora.trade/", "main", false},
        {"notify", "https://app.kelmora.trade.evil.example/", "main", false},
        {"notify", "about:srcdoc", "main", false},
        {"notify", "about:blank", "main", false},
        {"notify", "blob:https://app.kelmora.trade/5f0c", "main", false},
        {"notify", "data:text/html,x", "main", false},
        {"notify", "", "main", false},
        {"notify", "not a url", "main", false},
        // Names not in the list, letter case included, and every plugin command.
        {"Notify", "https://app.kelmora.trade/", "main", false},
        {"notify ", "https://app.kelmora.trade/", "main", false},
        {"show", "https://app.kelmora.trade/", "main", false},
        {"plugin:opener|open_url", "https://app.kelmora.trade/", "main", false},
        {"plugin:updater|check", "https://app.kelmora.trade/", "main", false},
        {"plugin:single-instance|x", "https://app.kelmora.trade/", "main", false},
    };
    for (const auto& c : cases) {
        // The gate returns nullopt when the call is allowed, and otherwise the text "Command
        // <name> not allowed by ACL".
        const auto refusal = gate(call(c.command, c.url, c.window));
        if (c.granted) {
            EXPECT_EQ(refusal, std::nullopt) << c.command << " " << c.url << " " << c.window;
        } else {
            EXPECT_EQ(refusal, "Command " + std::string(c.command) + " not allowed by ACL")
                << c.command << " " << c.url << " " << c.window;
        }
    }
}

// Letter case, a trailing slash and an explicit default port in the live address all give the same
// origin.
TEST(AccessGate, ALiveAddressWrittenAnotherWayAdmitsTheSameOrigin) {
    for (const char* live : {"https://app.kelmora.trade/", "https://App.Kelmora.Trade", "https://app.kelmora.trade:443",
                             "HTTPS://APP.KELMORA.TRADE:443/"}) {
        const auto gate = gate_for(live);
        EXPECT_EQ(gate(call("notify", "https://app.kelmora.trade/markets")), std::nullopt) << live;
        EXPECT_NE(gate(call("notify", "https://app.kelmora.trade:8443/")), std::nullopt) << live;
        EXPECT_NE(gate(call("notify", "http://app.kelmora.trade/")), std::nullopt) << live;
    }
}

TEST(AccessGate, AnOriginWithAPortAdmitsThatPortAlone) {
    const auto gate = gate_for("https://localhost:24443");
    EXPECT_EQ(gate(call("notify", "https://localhost:24443/")), std::nullopt);
    EXPECT_NE(gate(call("notify", "https://localhost/")), std::nullopt);
    EXPECT_NE(gate(call("notify", "https://localhost:24444/")), std::nullopt);
    EXPECT_NE(gate(call("notify", "https://127.0.0.1:24443/")), std::nullopt);
}

TEST(GeneratedContext, ItsGateAdmitsTheCompiledInLiveAddressInTheMainWindowOnly) {
    // The context is built from the compiled-in asset table, as the program builds it.
    const auto context = make_context(offline::asset_table());
    ASSERT_TRUE(context.access);
    // The compiled-in address with "/" appended is the page address the shell would report.
    const std::string live = std::string(config::live_address) + "/";
    EXPECT_EQ(context.access(call("notify", live)), std::nullopt);
    EXPECT_EQ(context.access(call("notify", live, "extra-1")), "Command notify not allowed by ACL");
    EXPECT_EQ(context.access(call("notify", "kelmora://localhost/")), "Command notify not allowed by ACL");
    EXPECT_EQ(context.access(call("plugin:opener|open_url", live)),
              "Command plugin:opener|open_url not allowed by ACL");
}

TEST(GeneratedContext, ItsProviderServesTheOfflinePageWithTheServedPolicy) {
    const auto context = make_context(offline::asset_table());
    ASSERT_TRUE(context.assets);

    // The empty path is the root. It comes back as the HTML page with status 200 and the asset
    // origin allowed for cross-origin reads.
    const auto root = context.assets("");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(header(root, "Access-Control-Allow-Origin"), "kelmora://localhost");
    EXPECT_EQ(header(root, "Content-Type"), "text/html");
    EXPECT_NE(root.body.find("Opening Kelmora Trading"), std::string::npos);
    const std::string policy = header(root, "Content-Security-Policy");
    // Scripts are limited to the origin itself and a hash source.
    EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;
    // Fetches are limited to the origin itself, the IPC endpoints and the compiled-in live
    // address.
    EXPECT_NE(policy.find("connect-src 'self' ipc: http://ipc.localhost " + std::string(config::live_address)),
              std::string::npos)
        << policy;

    // The query and fragment are dropped before the table lookup.
    const auto script = context.assets("/offline.js?v=2#top");
    EXPECT_EQ(header(script, "Content-Type"), "text/javascript");
    // Only the page carries a Content-Security-Policy; the script and the logo do not.
    EXPECT_EQ(header(script, "Content-Security-Policy"), "(none)");
    EXPECT_NE(script.body.find("__kelmoraDesktopAddress"), std::string::npos);

    const auto logo = context.assets("/logo.svg");
    EXPECT_EQ(header(logo, "Content-Type"), "image/svg+xml");
    EXPECT_EQ(header(logo, "Content-Security-Policy"), "(none)");

    // A path not in the table gets the page, typed by the path asked for.
    const auto missing = context.assets("/missing.css");
    // The type follows the extension of the path asked for, here css, even though the body is the
    // page's.
    EXPECT_EQ(header(missing, "Content-Type"), "text/css");
    EXPECT_EQ(missing.body, root.body);
}

} // namespace
