// The harness itself: the test server, TLS pinning, the invoke stand-in,
// script results and bounded waits.

#include <gtest/gtest.h>

#include "harness/web_view.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Each test gets a fresh server with a page at "/" and a plain-text "/teapot" that answers 418
// with "short"; the empty root serves no files.
class Harness : public testing::Test {
  protected:
    void SetUp() override {
        auto started = web::HttpsServer::start(
            {.routes = {{"/", web::html("<!doctype html><title>home</title><p id=p>home")},
                        {"/teapot", {.status = 418, .headers = {{"Content-Type", "text/plain"}}, .body = "short"}}},
             .root = {}});
        ASSERT_TRUE(started) << started.error().message;
        server.emplace(std::move(*started));
    }

    // Held in an optional because a server exists only through start(), which runs in SetUp.
    std::optional<web::HttpsServer> server;
};

// The log keeps the query, so the first request shows "/?a=1", and Host carries the port. At least
// two requests are expected, one per load.
TEST_F(Harness, LoadsFromTheServerOnBothHostsAndLogsRequests) {
    web::WebView view;
    ASSERT_TRUE(view.trust_test_server(*server));
    ASSERT_TRUE(view.load(server->url("/?a=1")));
    EXPECT_EQ(view.run("return document.getElementById('p').textContent"), json("home"));
    ASSERT_TRUE(view.load(server->url("/", "127.0.0.1")));
    EXPECT_EQ(view.run("return location.origin"), json(server->origin("127.0.0.1")));

    const auto seen = server->requests();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/?a=1");
    EXPECT_EQ(seen[0].host, "localhost:" + std::to_string(server->port()));
}

// The new routes apply to the next request with no restart. "/teapot" becomes a 200 page even
// though the replacing map no longer has "/".
TEST_F(Harness, RoutesCanChangeWhileTheServerRuns) {
    web::WebView view;
    ASSERT_TRUE(view.trust_test_server(*server));
    ASSERT_TRUE(view.load(server->url("/")));
    auto status = view.run("const r = await fetch('/teapot'); return [r.status, await r.text()]");
    EXPECT_EQ(status, json({418, "short"}));

    ASSERT_TRUE(server->set_routes({{"/teapot", web::html("now a page")}}));
    status = view.run("const r = await fetch('/teapot'); return [r.status, await r.text()]");
    EXPECT_EQ(status, json({200, "now a page"}));
}

// With no trust installed the load must fail, and the error must mention TLS.
TEST_F(Harness, AnUntrustedCertificateIsRefused) {
    web::WebView view; // trusts nothing
    const auto loaded = view.load(server->url("/"));
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message.find("TLS"), std::string::npos) << loaded.error().message;
}

TEST_F(Harness, TrustIsPerHost) {
    web::WebView view;
    ASSERT_TRUE(view.trust_certificate(server->certificate(), "localhost"));
    EXPECT_TRUE(view.load(server->url("/")));
    EXPECT_FALSE(view.load(server->url("/", "127.0.0.1")));
}

// The handler answers "echo" and "refuse" at once and holds any other command by returning
// nullopt. A rejection reaches the page as a plain string.
TEST_F(Harness, InvokeCallsReachTheHandlerAndGetItsAnswers) {
    web::WebView view;
    ASSERT_TRUE(view.trust_test_server(*server));
    view.install_invoke([](const web::Call& call) -> std::optional<web::Answer> {
        if (call.command == "echo") return web::Answer::resolve(call.payload);
        if (call.command == "refuse") return web::Answer::reject("refused \"quoted\"");
        return std::nullopt; // held
    });
    ASSERT_TRUE(view.load(server->url("/")));

    auto result = view.run(R"JS(
        const echoed = await __kelmoraInvoke("echo", {a: [1, "x", null]});
        let refused;
        try { await __kelmoraInvoke("refuse"); } catch (e) { refused = [typeof e, e]; }
        return {echoed, refused};
    )JS");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ((*result)["echoed"], json::parse(R"({"a":[1,"x",null]})"));
    EXPECT_EQ((*result)["refused"], json({"string", "refused \"quoted\""}));

    // Calls are logged in order from index 0. "refuse" was sent with no payload, so it shows JSON
    // null, and frame_url is the page that made the call.
    ASSERT_EQ(view.calls().size(), 2u);
    EXPECT_EQ(view.calls()[1].command, "refuse");
    EXPECT_EQ(view.calls()[1].payload, json(nullptr));
    EXPECT_EQ(view.calls()[1].frame_url, server->url("/"));

    // The third call ("slow") gets index 2. After settle() the page still shows "waiting", which
    // proves a held call stays pending until answer() resolves it.
    ASSERT_TRUE(view.run("window.later = 'waiting'; __kelmoraInvoke('slow', 1).then(v => { window.later = v; });"));
    ASSERT_TRUE(view.wait_for_calls(3));
    EXPECT_EQ(view.held(), std::vector<std::size_t>{2});
    ASSERT_TRUE(view.settle());
    EXPECT_EQ(view.run("return window.later"), json("waiting"));
    ASSERT_TRUE(view.answer(2, web::Answer::resolve({{"done", true}})));
    EXPECT_TRUE(view.wait_for("window.later && window.later.done === true"));
    // The second answer to index 2 fails, since the call is no longer held.
    EXPECT_FALSE(view.answer(2, web::Answer::resolve())) << "a call is answered once";
}

TEST_F(Harness, RecordsAndScriptErrors) {
    web::WebView view;
    ASSERT_TRUE(view.trust_test_server(*server));
    view.install_invoke({});
    ASSERT_TRUE(view.load(server->url("/")));
    ASSERT_TRUE(view.run("__kelmoraTestRecord({n: 1}); __kelmoraTestRecord('two');"));
    ASSERT_TRUE(view.wait_for_records(2));
    EXPECT_EQ(view.records(), (std::vector<json>{{{"n", 1}}, "two"}));

    // run() takes a function body that may use return and await, and a thrown error comes back as
    // a failure whose message contains the error text. undefined maps to JSON null, and a returned
    // promise is awaited.
    const auto thrown = view.run("throw new Error('boom')");
    ASSERT_FALSE(thrown);
    EXPECT_NE(thrown.error().message.find("boom"), std::string::npos);
    EXPECT_EQ(view.run("return undefined"), json(nullptr));
    EXPECT_EQ(view.run("return new Promise(r => setTimeout(() => r(7), 10))"), json(7));

    // evaluate() runs a classic script whose last expression is the result: here 2 * 3 = 6.
    EXPECT_EQ(view.evaluate("var declared = 2; declared * 3"), json(6));
    EXPECT_EQ(view.run("return window.declared"), json(2)) << "a classic script declares globals";
    EXPECT_FALSE(view.evaluate("syntax error here"));
}

// A 300 ms wait on a condition that never holds must fail, name the condition and return well
// within 5 s.
TEST_F(Harness, WaitsEndAtTheirDeadline) {
    web::WebView view;
    ASSERT_TRUE(view.trust_test_server(*server));
    ASSERT_TRUE(view.load(server->url("/")));
    const auto started = web::Clock::now();
    const auto waited = view.wait_for("window.never", 300ms);
    ASSERT_FALSE(waited);
    EXPECT_NE(waited.error().message.find("window.never"), std::string::npos);
    EXPECT_LT(web::Clock::now() - started, 5s);
}

// Scripts added with Frames::all run in the order added in both frames, and the top_only one only
// in the top frame. The test waits for the iframe to finish loading before reading it.
TEST_F(Harness, ScriptsRunInOrderInTheFramesAsked) {
    web::WebView view;
    ASSERT_TRUE(view.trust_test_server(*server));
    ASSERT_TRUE(
        server->set_routes({{"/", web::html("<iframe src='/inner'></iframe>")}, {"/inner", web::html("inner")}}));
    view.add_script("window.order = ['first'];", web::Frames::all);
    view.add_script("window.order.push('second');", web::Frames::all);
    view.add_script("window.topOnly = true;", web::Frames::top_only);
    ASSERT_TRUE(view.load(server->url("/")));
    ASSERT_TRUE(view.wait_for("frames[0] && frames[0].document.readyState === 'complete'"));
    EXPECT_EQ(view.run("return [window.order, frames[0].order, !!window.topOnly, !!frames[0].topOnly]"),
              json::parse(R"([["first","second"],["first","second"],true,false])"));
}

// The handler serves one URI; nullopt for any other makes that load fail. No TLS trust is needed
// here.
TEST_F(Harness, ServesACustomScheme) {
    web::WebView view;
    view.register_scheme("kelmoratest", [](const std::string& uri) -> std::optional<web::Resource> {
        if (uri == "kelmoratest://localhost/index.html") return web::Resource{"text/html", "<p id=p>from scheme"};
        return std::nullopt;
    });
    ASSERT_TRUE(view.load("kelmoratest://localhost/index.html"));
    EXPECT_EQ(view.run("return document.getElementById('p').textContent"), json("from scheme"));
    EXPECT_FALSE(view.load("kelmoratest://localhost/missing.html"));
}

// The filter lets only the start URL through. The move to /teapot is still recorded, but the view
// stays at start.
TEST_F(Harness, NavigationsAreRecordedAndCanBeHeldBack) {
    web::WebView view;
    ASSERT_TRUE(view.trust_test_server(*server));
    ASSERT_TRUE(view.load(server->url("/")));
    const std::string start = server->url("/");
    view.set_navigation_filter([&](const std::string& url) { return url == start; });
    ASSERT_TRUE(view.run("location.assign('/teapot')"));
    ASSERT_TRUE(view.settle());
    ASSERT_FALSE(view.navigations().empty());
    EXPECT_EQ(view.navigations().back(), server->url("/teapot"));
    EXPECT_EQ(view.uri(), start);
}

} // namespace
