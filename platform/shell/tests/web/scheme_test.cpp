// The asset scheme in a real web view: the provider's answers with their
// status and headers (the policy header takes effect), paths with queries,
// and pages at the asset origin reaching an https origin.

#include <algorithm>

#include "web_test.hpp"

namespace kelmora::test {
namespace {

using namespace platform::shell;
using nlohmann::json;

constexpr const char* index_page = R"(<!doctype html>
<meta charset="utf-8">
<title>asset</title>
<script>window.inlineRan = true;</script>
<script src="app.js"></script>
)";

// Reports what the page sees: the policy, its origin, a fetch under the
// scheme with a query, a missing file, and a request to the https server.
constexpr const char* app_script = R"(
(async () => {
  const report = { inlineRan: window.inlineRan === true, secure: window.isSecureContext, href: location.href };
  const data = await fetch("data.json?x=1");
  report.data = { status: data.status, type: data.headers.get("Content-Type"), body: await data.json() };
  const missing = await fetch("/missing");
  report.missing = { status: missing.status, body: await missing.text() };
  try {
    await fetch(document.documentElement.dataset.remote || window.remote, { mode: "no-cors", cache: "no-store" });
    report.remote = "reached";
  } catch (error) {
    report.remote = String(error);
  }
  await __kelmoraInvoke("report", report);
})();
)";

void scheme_scenario() {
    private_environment();
    auto server = serve_files(pages_dir());
    const std::string remote = server.url("/title.html");
    // asked and reports are shared_ptrs copied into both the provider and the driver, so each
    // lambda keeps them alive for as long as it may run.
    auto asked = std::make_shared<Inbox<std::string>>();
    auto reports = std::make_shared<Reports>();

    Context context = test_context();
    // The provider records every path it is asked for before answering, so the driver can check
    // that each asset was requested exactly once.
    context.assets = [asked, remote](std::string_view path) -> AssetResponse {
        asked->push(std::string(path));
        // The root document may be asked for as "/" or as an empty path, and both get the page.
        if (path == "/" || path.empty()) {
            // The remote server's origin is written into the page for app.js.
            std::string page = index_page;
            // remote.js goes in ahead of <title>, and so before app.js, so window.remote is set by
            // the time app.js runs; the page has no data-remote attribute, so app.js uses
            // window.remote.
            page.insert(page.find("<title>"), "<script src=\"remote.js\"></script>\n");
            return {200,
                    {{"Content-Type", "text/html"},
                     {"Content-Security-Policy", "default-src 'self'; connect-src 'self' https://localhost:*"}},
                    page};
        }
        if (path == "/remote.js")
            return {200, {{"Content-Type", "text/javascript"}}, "window.remote = \"" + remote + "\";"};
        if (path == "/app.js") return {200, {{"Content-Type", "text/javascript"}}, app_script};
        // The query stays part of the path handed to the provider, so only the full string
        // "/data.json?x=1" matches.
        if (path == "/data.json?x=1") return {200, {{"Content-Type", "application/json"}}, R"({"n":1})"};
        // Every other path, /missing among them, gets a 404 whose body app.js reads back as "not
        // here".
        return {404, {{"Content-Type", "text/plain"}}, "not here"};
    };
    AppBuilder builder;
    builder.on_page_command(reports->handler());
    auto driver = [&server, asked, reports](const AppHandle& app) {
        ASSERT_TRUE(WindowBuilder(app, "main", WindowUrl::app("index.html")).build());
        // On a timeout the paths asked for so far are printed, showing how far the page got.
        ASSERT_TRUE(reports->wait_for("report")) << ::testing::PrintToString(asked->items());
        const json report = reports->of("report")[0];
        EXPECT_EQ(report["href"], "kelmora://localhost/");
        EXPECT_EQ(report["inlineRan"], false) << "the policy header blocks inline scripts";
        EXPECT_EQ(report["secure"], true);
        EXPECT_EQ(report["data"], (json{{"status", 200}, {"type", "application/json"}, {"body", {{"n", 1}}}}));
        EXPECT_EQ(report["missing"], (json{{"status", 404}, {"body", "not here"}}));
        EXPECT_EQ(report["remote"], "reached");
        // The remote fetch must reach the test server exactly once; app.js sends it with cache
        // "no-store".
        EXPECT_TRUE(server.wait_for_paths([](const auto& r) { return std::ranges::count(r, "/title.html") == 1; }));

        const auto paths = asked->items();
        for (const char* path : {"/", "/remote.js", "/app.js", "/data.json?x=1", "/missing"})
            EXPECT_EQ(std::ranges::count(paths, path), 1) << path;
        // The page's own calls carry the asset origin's address.
        EXPECT_EQ(reports->calls.items()[0].url, "kelmora://localhost/");
    };
    run_scenario(std::move(builder), driver, {}, std::move(context));
}

TEST(AssetScheme, ServesTheProvidersAnswersAtTheAssetOrigin) {
    KELMORA_IN_CHILD(scheme_scenario());
}

void no_provider_scenario() {
    private_environment();
    auto loads = std::make_shared<Inbox<std::string>>();
    // No assets provider is set in this context, so every request the window makes falls to the
    // default answer.
    run_scenario(AppBuilder(), [loads](const AppHandle& app) {
        auto window = WindowBuilder(app, "main", WindowUrl::app("index.html"))
                          .on_page_load([loads](const Window&, PageLoad e, std::string_view url) {
                              // Only finished events are pushed, so a count of one means the first
                              // page load is complete.
                              if (e == PageLoad::finished) loads->push(std::string(url));
                          })
                          .build();
        ASSERT_TRUE(window);
        ASSERT_TRUE(loads->wait_for_count(1));
        auto text = std::make_shared<Inbox<platform::Result<std::string>>>();
        window->eval("document.body ? document.body.innerText : ''", [text](auto r) { text->push(r); });
        ASSERT_TRUE(text->wait_for_count(1));
        // eval hands back the result JSON-encoded, hence the quotes around the body text.
        EXPECT_EQ(text->items()[0], "\"no assets are served\"");
    });
}

TEST(AssetScheme, WithoutAProviderEveryRequestGetsNotFound) {
    KELMORA_IN_CHILD(no_provider_scenario());
}

} // namespace
} // namespace kelmora::test
