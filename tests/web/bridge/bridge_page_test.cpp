// The page bridge script in a real WebKit view on a local HTTPS "dashboard"
// (https://localhost:PORT is the live origin here), with its page commands
// answered by the test.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/press.hpp"
#include "harness/web_view.hpp"

namespace {

using nlohmann::json;

// The dashboard's own code: it keeps what its notifications tell it.
constexpr std::string_view dashboard_page = R"HTML(<!doctype html>
<title>dashboard</title>
<script>
window.seen = [];
window.watch = (n, label) => {
    for (const type of ["show", "error", "close", "click"]) {
        n.addEventListener(type, (e) => seen.push([label, "listener", type]));
    }
    return n;
};
window.handle = (n, label, type) => {
    n["on" + type] = function (e) {
        seen.push([label, "on" + type, e.type, this === n, e.constructor.name, e.bubbles, e.cancelable]);
    };
    return n;
};
</script>
<p>dashboard</p>
)HTML";

// A top page whose frames report what they see.
constexpr std::string_view frames_page = R"HTML(<!doctype html>
<title>frames</title>
<script>
window.reports = [];
addEventListener("message", (e) => reports.push(e.data));
</script>
<iframe src="/inner"></iframe>
<script>
const other = document.createElement("iframe");
other.src = location.protocol + "//127.0.0.1:" + location.port + "/inner";
document.body.appendChild(other);
</script>
)HTML";

constexpr std::string_view inner_page = R"HTML(<!doctype html>
<script>
parent.postMessage({
    origin: location.origin,
    nativeNotification: window.Notification === window.__nativeNotification,
    desktop: typeof window.__kelmoraDesktop,
    address: window.__kelmoraDesktopAddress === undefined ? null : window.__kelmoraDesktopAddress,
}, "*");
</script>
)HTML";

// Each test gets a fresh HTTPS server and web view. Every page command is routed through answer(),
// which looks it up in `answers`, so a test changes a reply by editing that map before the page
// loads. Scripts added with add_script run in the order they were added, which the tests rely on.
class BridgePage : public testing::Test {
  protected:
    void SetUp() override {
        // Starts with no routes, since one route needs the origin, and that is only known once the
        // server is running.
        auto started = web::HttpsServer::start({.routes = {}, .root = {}});
        ASSERT_TRUE(started) << started.error().message;
        // `server` is optional because the server only exists once start() has succeeded.
        server.emplace(std::move(*started));
        ASSERT_TRUE(server->set_routes({
            {"/", web::html(std::string(dashboard_page))},
            {"/landed", web::html("<title>landed</title>")},
            {"/frames", web::html(std::string(frames_page))},
            {"/inner", web::html(std::string(inner_page))},
            // A page whose base URL points elsewhere: presses still stay on the live origin.
            {"/based",
             web::html("<base href='" + server->origin("127.0.0.1") + "/elsewhere/'>" + std::string(dashboard_page))},
        }));
        // Without this, loads of the self-signed test origin would fail.
        ASSERT_TRUE(view.trust_test_server(*server));
        // Every command a page sends goes to answer(); the captured `this` stays valid because the
        // view is a member of the same fixture.
        view.install_invoke([this](const web::Call& call) { return answer(call); });
        // Runs in every frame, ahead of the bridge, so `window.Notification ===
        // window.__nativeNotification` shows whether the bridge replaced the constructor in that
        // frame.
        view.add_script("window.__nativeNotification = window.Notification;", web::Frames::all);
    }

    // A command missing from the map is rejected with its name in the message. A command mapped to
    // nullopt returns nullopt, which leaves the call held: held_call() then finds it, and the test
    // answers it later with view.answer().
    std::optional<web::Answer> answer(const web::Call& call) {
        const auto found = answers.find(call.command);
        if (found == answers.end()) return web::Answer::reject("unknown command " + call.command);
        return found->second;
    }

    // The default host is the live origin; address() adds the trailing slash and is the address
    // that the bridge script is built with.
    std::string origin() const { return server->origin(); }
    std::string address() const { return origin() + "/"; }

    // Builds the bridge for this server with the given starting word. The default injects it into
    // the top frame only. Tests call it before open() so that the script is in place when the page
    // loads.
    void add_bridge(std::string_view word = "default", web::Frames frames = web::Frames::top_only) {
        view.add_script(bridge::script_for(address(), origin(), word), frames);
    }

    // Loads a page of the live origin.
    void open(std::string_view path = "/") {
        // Fatal on failure, so a test never inspects a page that did not load.
        const auto loaded = view.load(server->url(path));
        ASSERT_TRUE(loaded) << loaded.error().message;
    }

    // Runs a function body (it may `return` and `await`) and yields its JSON result. On failure it
    // records a non-fatal error and returns a null json, so the comparison that follows fails too,
    // instead of the test aborting.
    json js(std::string_view body) {
        auto result = view.run(body);
        EXPECT_TRUE(result) << result.error().message;
        return result ? *result : json();
    }

    // Lets pending page work and command replies finish before a test checks that nothing more
    // happened.
    void settle() {
        const auto settled = view.settle();
        ASSERT_TRUE(settled) << settled.error().message;
    }

    // Fatal if the expression never becomes true within the view's deadline.
    void wait_for(std::string_view expression) {
        const auto waited = view.wait_for(expression);
        ASSERT_TRUE(waited) << waited.error().message;
    }

    // view.held() lists indices into view.calls() that are still unanswered. It returns the first
    // one whose command matches, and that index is what view.answer() takes.
    std::optional<std::size_t> held_call(std::string_view command) const {
        for (const auto index : view.held()) {
            if (view.calls()[index].command == command) return index;
        }
        return std::nullopt;
    }

    // By default a notification is shown, the program's word is not yet
    // known (held), and a request is granted.
    std::map<std::string, std::optional<web::Answer>> answers{
        {"notify", web::Answer::resolve()},
        {"notification_permission", std::nullopt},
        {"request_notification_permission", web::Answer::resolve("granted")},
    };
    // Empty until SetUp has started the server.
    std::optional<web::HttpsServer> server;
    web::WebView view;
};

// --- where the script acts ------------------------------------------------

TEST_F(BridgePage, OtherOriginsGetOnlyTheAddress) {
    add_bridge();
    // Answers every URL of the scheme with the same offline page.
    view.register_scheme("kelmora", [](const std::string&) -> std::optional<web::Resource> {
        return web::Resource{"text/html", "<!doctype html><title>offline</title>"};
    });
    // Both pages should get only the address global: the native Notification stays, and there is
    // no desktop object.
    for (const std::string& url : {server->url("/", "127.0.0.1"), std::string("kelmora://localhost/index.html")}) {
        SCOPED_TRACE(url);
        ASSERT_TRUE(view.load(url));
        EXPECT_EQ(js(R"JS(return {
            address: window.__kelmoraDesktopAddress,
            native: window.Notification === window.__nativeNotification,
            desktop: typeof window.__kelmoraDesktop,
        })JS"),
                  json({{"address", address()}, {"native", true}, {"desktop", "undefined"}}));
    }
    // Settling first makes sure that an asynchronous startup command would have been seen. None is
    // allowed, not even the permission query.
    settle();
    EXPECT_TRUE(view.calls().empty()) << "no page command from another origin";
}

// Property names are snapshotted just before and just after the bridge script. Any name present in
// `__after` but not in `__before`, other than `__before` itself, is something the bridge left on
// `window`.
TEST_F(BridgePage, TheLiveTopPageGetsDesktopNotificationAndNothingElseLeaks) {
    // Snapshot taken before the bridge runs.
    view.add_script("window.__before = Object.getOwnPropertyNames(window);", web::Frames::top_only);
    add_bridge();
    // Snapshot taken after the bridge runs.
    view.add_script("window.__after = Object.getOwnPropertyNames(window);", web::Frames::top_only);
    open();

    // The replacement is a class named DesktopNotification that extends EventTarget, has
    // maxActions 0, and is a configurable, writable, non-enumerable data property. The desktop
    // object exposes only `pressed`. The address global is absent on the live origin, and the
    // desktop object is the only new global.
    EXPECT_EQ(js(R"JS(
        const d = Object.getOwnPropertyDescriptor(window, "Notification");
        return {
            name: Notification.name,
            replaced: Notification !== window.__nativeNotification,
            descriptor: [d.configurable, d.writable, d.enumerable, "value" in d],
            listed: Object.keys(window).includes("Notification"),
            eventTarget: Notification.prototype instanceof EventTarget,
            maxActions: Notification.maxActions,
            desktopKeys: Object.keys(window.__kelmoraDesktop),
            pressedType: typeof window.__kelmoraDesktop.pressed,
            address: typeof window.__kelmoraDesktopAddress,
            added: __after.filter((name) => !__before.includes("" + name) && name !== "__before"),
        };
    )JS"),
              json::parse(R"({
        "name": "DesktopNotification", "replaced": true,
        "descriptor": [true, true, false, true], "listed": false,
        "eventTarget": true, "maxActions": 0,
        "desktopKeys": ["pressed"], "pressedType": "function",
        "address": "undefined", "added": ["__kelmoraDesktop"]
    })"));
    // On the live top page, startup sends exactly one command, the permission query, and it comes
    // from the top frame at address().
    ASSERT_TRUE(view.wait_for_calls(1));
    ASSERT_EQ(view.calls().size(), 1u);
    EXPECT_EQ(view.calls()[0].command, "notification_permission");
    EXPECT_EQ(view.calls()[0].frame_url, address());
}

// The bridge is injected into every frame, yet neither inner frame gets the desktop object or
// loses its native Notification.
TEST_F(BridgePage, InnerFramesAreLeftAlone) {
    // Frames::all tests the bridge's own origin and frame checks, not the injection setting.
    add_bridge("default", web::Frames::all); // even if it reached them
    open("/frames");
    // Both frames have posted their report once the array holds two entries.
    wait_for("window.reports.length === 2");
    const auto reports = js("return reports.sort((a, b) => a.origin.localeCompare(b.origin))");
    EXPECT_EQ(reports, json::parse(R"([
        {"origin": ")" + server->origin("127.0.0.1") +
                                   R"(", "nativeNotification": true,
         "desktop": "undefined", "address": ")" +
                                   address() + R"("},
        {"origin": ")" + origin() + R"(", "nativeNotification": true,
         "desktop": "undefined", "address": null}
    ])"));
    // Every command, including the single permission query, must come from the top page, none from
    // an inner frame.
    settle();
    for (const auto& call : view.calls())
        EXPECT_EQ(call.frame_url, server->url("/frames")) << call.command;
    EXPECT_EQ(view.calls_of("notification_permission").size(), 1u);
}

// The tables' rows print, and name their tests, by their `name`.
template <class Row>
concept NamedRow = requires(const Row& row) {
    std::string_view(row.name);
};
// Googletest finds this through argument-dependent lookup, because the row types live in the same
// anonymous namespace. Failure output then shows a row's name instead of its bytes.
template <NamedRow Row> void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}
// Test-name generator. Googletest accepts only letters, digits and underscores in these names,
// which is why every row name uses underscores.
constexpr auto row_name = [](const auto& info) { return info.param.name; };

// --- the permission word --------------------------------------------------

struct WordRow {
    // Suffix of the generated test name.
    std::string name;
    // Word passed to the bridge as its configured starting word.
    std::string config_word;
    // Value placed in storage before the bridge runs; nullopt means no entry at all.
    std::optional<std::string> stored;
    // Expected `Notification.permission` before the program replies.
    std::string expected;
};

// Combines the fixture with a WordRow parameter.
class InitialWord : public BridgePage, public testing::WithParamInterface<WordRow> {};

// The storage script is added before the bridge, so the entry already exists when the bridge reads
// its starting word.
TEST_P(InitialWord, ComesFromStorageElseFromTheConfiguration) {
    const auto& row = GetParam();
    if (row.stored) {
        // json::dump yields a quoted, escaped string that is also a valid JavaScript string
        // literal.
        view.add_script("localStorage.setItem('kelmora-desktop-permission', " + json(*row.stored).dump() + ");",
                        web::Frames::top_only);
    }
    add_bridge(row.config_word);
    open();
    // The default answers hold the query, so the value read next is the starting word alone, not
    // the program's reply.
    ASSERT_TRUE(held_call("notification_permission")) << "the program's word is still on its way";
    EXPECT_EQ(js("return Notification.permission"), json(row.expected));
}

// A stored entry always wins over the configuration, and it is taken as is: empty text stays
// empty, and an unknown word such as "whatever" is reported unchanged.
INSTANTIATE_TEST_SUITE_P(Table, InitialWord,
                         testing::Values(WordRow{"config_default", "default", std::nullopt, "default"},
                                         WordRow{"config_granted", "granted", std::nullopt, "granted"},
                                         WordRow{"config_denied", "denied", std::nullopt, "denied"},
                                         WordRow{"stored_wins", "granted", "denied", "denied"},
                                         WordRow{"stored_empty_text", "granted", "", ""},
                                         WordRow{"stored_anything", "default", "whatever", "whatever"}),
                         row_name);

// The program's reply replaces the starting word and is written to storage. Storage is empty until
// that reply arrives.
TEST_F(BridgePage, TheProgramsWordReplacesTheFirstOneAndIsKept) {
    add_bridge("default");
    open();
    auto call = held_call("notification_permission");
    ASSERT_TRUE(call);
    EXPECT_EQ(js("return [Notification.permission, localStorage.getItem('kelmora-desktop-permission')]"),
              json({"default", nullptr}));

    // Releases the held startup query with the reply "granted".
    ASSERT_TRUE(view.answer(*call, web::Answer::resolve("granted")));
    wait_for("Notification.permission === 'granted'");
    EXPECT_EQ(js("return localStorage.getItem('kelmora-desktop-permission')"), json("granted"));

    // The next page starts from the stored word, whatever the configuration says.
    ASSERT_TRUE(view.reload());
    EXPECT_EQ(js("return Notification.permission"), json("granted"));
}

// A rejected permission query keeps the configured word and writes nothing to storage.
TEST_F(BridgePage, ARefusedWordCommandChangesNothing) {
    answers["notification_permission"] = web::Answer::reject("not admitted");
    add_bridge("denied");
    open();
    // Waiting for the call and then settling ensures the rejection has been processed before the
    // checks.
    ASSERT_TRUE(view.wait_for_calls(1));
    settle();
    EXPECT_EQ(js("return [Notification.permission, localStorage.getItem('kelmora-desktop-permission')]"),
              json({"denied", nullptr}));
}

// Reading `localStorage` throws in this page. The bridge still installs, starts from the
// configured word, and still applies the program's later reply, even though it cannot store it.
TEST_F(BridgePage, StorageThatThrowsIsNoEntryAndTheWordStillChanges) {
    view.add_script(R"JS(
        Object.defineProperty(window, "localStorage", {
            configurable: true,
            get() { throw new DOMException("storage is off", "SecurityError"); },
        });
    )JS",
                    web::Frames::top_only);
    // "denied" makes the later change to "granted" observable.
    add_bridge("denied");
    open();
    EXPECT_EQ(js("return [Notification.name, Notification.permission]"), json({"DesktopNotification", "denied"}));
    const auto call = held_call("notification_permission");
    ASSERT_TRUE(call);
    ASSERT_TRUE(view.answer(*call, web::Answer::resolve("granted")));
    wait_for("Notification.permission === 'granted'");
}

// One row per possible reply to a permission request.
struct RequestRow {
    std::string name;
    web::Answer answer;
    std::string word;                  // what the promise and the callback get
    std::optional<std::string> stored; // the storage entry afterwards
};

// Combines the fixture with a RequestRow parameter.
class RequestPermission : public BridgePage, public testing::WithParamInterface<RequestRow> {};

// Asks twice, with and without a callback. Both promises resolve with the same word, the callback
// gets it exactly once, and the page's word and storage follow it.
TEST_P(RequestPermission, ResolvesAndCallsBackWithTheSameWord) {
    answers["request_notification_permission"] = GetParam().answer;
    add_bridge("default");
    open();
    const auto result = js(R"JS(
        const given = [];
        const word = await Notification.requestPermission((w) => given.push(w));
        const plain = await Notification.requestPermission();
        return {word, given, plain, now: Notification.permission,
                stored: localStorage.getItem("kelmora-desktop-permission")};
    )JS");
    const auto& row = GetParam();
    EXPECT_EQ(result["word"], json(row.word));
    EXPECT_EQ(result["given"], json::array({row.word}));
    EXPECT_EQ(result["plain"], json(row.word));
    EXPECT_EQ(result["now"], json(row.word));
    EXPECT_EQ(result["stored"], row.stored ? json(*row.stored) : json(nullptr));
    // Each request sends its own command; a second request is not answered from the first.
    EXPECT_EQ(view.calls_of("request_notification_permission").size(), 2u);
}

// A rejected request, or one answered with a non-text value (3 here), does not reject the promise.
// The promise resolves with the current word ("default"), and storage stays empty.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestPermission,
    testing::Values(RequestRow{"granted", web::Answer::resolve("granted"), "granted", "granted"},
                    RequestRow{"denied", web::Answer::resolve("denied"), "denied", "denied"},
                    RequestRow{"refused_keeps_the_word", web::Answer::reject("not admitted"), "default", std::nullopt},
                    RequestRow{"non_text_answer_keeps_the_word", web::Answer::resolve(3), "default", std::nullopt}),
    row_name);

// The callback's exception is contained: the promise still resolves with the default map's
// "granted".
TEST_F(BridgePage, ACallbackThatThrowsDoesNotRejectTheRequest) {
    add_bridge("default");
    open();
    EXPECT_EQ(js("return await Notification.requestPermission(() => { throw new Error('page bug'); })"),
              json("granted"));
}

// The startup query and a request are both held, then answered in reverse order. Whichever reply
// arrives last sets the word and the stored entry, while the request's promise keeps its own
// answer.
TEST_F(BridgePage, TheLastWordToArriveWins) {
    // Holds request commands too, so both calls stay pending.
    answers["request_notification_permission"] = std::nullopt;
    add_bridge("default");
    open();
    // The promise is kept on `window` and not awaited, so this run returns while the request is
    // still held.
    ASSERT_TRUE(js("window.asked = Notification.requestPermission(); return true"));
    ASSERT_TRUE(view.wait_for_calls(2));
    const auto startup = held_call("notification_permission");
    const auto request = held_call("request_notification_permission");
    ASSERT_TRUE(startup && request);

    // The request's reply arrives first and sets "granted".
    ASSERT_TRUE(view.answer(*request, web::Answer::resolve("granted")));
    wait_for("Notification.permission === 'granted'");
    // The older startup reply arrives later and overrides it with "denied", in the page and in
    // storage.
    ASSERT_TRUE(view.answer(*startup, web::Answer::resolve("denied")));
    wait_for("Notification.permission === 'denied'");
    EXPECT_EQ(js("return [await asked, localStorage.getItem('kelmora-desktop-permission')]"),
              json({"granted", "denied"}));
}

// --- notifications ----------------------------------------------------------

struct NotifyRow {
    // Suffix of the generated test name.
    std::string name;
    // Expression that constructs the notification on the page.
    std::string construct; // JS expression
    // Expected payload of the single notify command.
    json payload;          // what "notify" gets
    // Fields read back from the instance.
    json fields;           // [title, body, tag, data]
};

// Combines the fixture with a NotifyRow parameter.
class Constructor : public BridgePage, public testing::WithParamInterface<NotifyRow> {};

// Compares the fields the page sees on the instance with the payload sent to the program.
TEST_P(Constructor, SendsNotifyWithTheConvertedFields) {
    add_bridge("granted");
    open();
    const auto fields = js("const n = " + GetParam().construct + "; return [n.title, n.body, n.tag, n.data];");
    EXPECT_EQ(fields, GetParam().fields);
    // Two calls are expected: the startup permission query and one notify.
    ASSERT_TRUE(view.wait_for_calls(2));
    const auto sent = view.calls_of("notify");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, GetParam().payload);
    // The notify command comes from the top page.
    EXPECT_EQ(sent[0].frame_url, address());
}

// Title, body and tag are converted to text: title 42 becomes "42", tag 7 becomes id "7", body
// false becomes "false", and an undefined title becomes "undefined". A null body is sent as "".
// href is forwarded only when data.href is text, and empty text is kept. With data.href 5 the
// payload has null, though n.data keeps 5. Any other option is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, Constructor,
    testing::Values(NotifyRow{"title_and_tag_only",
                              R"(new Notification("Filled", {tag: "order-7"}))",
                              {{"id", "order-7"}, {"title", "Filled"}, {"body", ""}, {"href", nullptr}},
                              {"Filled", "", "order-7", nullptr}},
                    NotifyRow{"body_and_text_href",
                              R"(new Notification("A", {tag: "t", body: "b", data: {href: "/orders/1"}}))",
                              {{"id", "t"}, {"title", "A"}, {"body", "b"}, {"href", "/orders/1"}},
                              {"A", "b", "t", {{"href", "/orders/1"}}}},
                    NotifyRow{"empty_text_href_is_kept",
                              R"(new Notification("A", {tag: "t", data: {href: ""}}))",
                              {{"id", "t"}, {"title", "A"}, {"body", ""}, {"href", ""}},
                              {"A", "", "t", {{"href", ""}}}},
                    NotifyRow{"number_href_is_null",
                              R"(new Notification("A", {tag: "t", data: {href: 5}}))",
                              {{"id", "t"}, {"title", "A"}, {"body", ""}, {"href", nullptr}},
                              {"A", "", "t", {{"href", 5}}}},
                    NotifyRow{"text_data_has_no_href",
                              R"(new Notification("A", {tag: "t", data: "/x"}))",
                              {{"id", "t"}, {"title", "A"}, {"body", ""}, {"href", nullptr}},
                              {"A", "", "t", "/x"}},
                    NotifyRow{"missing_title_is_undefined",
                              R"(new Notification(undefined, {tag: "t"}))",
                              {{"id", "t"}, {"title", "undefined"}, {"body", ""}, {"href", nullptr}},
                              {"undefined", "", "t", nullptr}},
                    NotifyRow{"values_become_text",
                              R"(new Notification(42, {tag: 7, body: false}))",
                              {{"id", "7"}, {"title", "42"}, {"body", "false"}, {"href", nullptr}},
                              {"42", "false", "7", nullptr}},
                    NotifyRow{"null_options_fields",
                              R"(new Notification("A", {tag: "t", body: null, data: null}))",
                              {{"id", "t"}, {"title", "A"}, {"body", ""}, {"href", nullptr}},
                              {"A", "", "t", nullptr}},
                    NotifyRow{
                        "other_options_ignored",
                        R"(new Notification("A", {tag: "t", icon: "/i.png", actions: [{action: "x", title: "X"}]}))",
                        {{"id", "t"}, {"title", "A"}, {"body", ""}, {"href", nullptr}},
                        {"A", "", "t", nullptr}}),
    row_name);

// Untagged notifications get an id made of a fixed prefix, the creation time in milliseconds, and
// a counter of every notification made on the page, tagged ones included. "a" is first and gets
// "-1"; "c" is third and gets "-3", even though "b" is tagged.
TEST_F(BridgePage, UntaggedIdsCountEveryNotificationOfThePage) {
    add_bridge("granted");
    open();
    const auto result = js(R"JS(
        const before = Date.now();
        const ids = [new Notification("a"), new Notification("b", {tag: "t"}), new Notification("c", null)]
            .map((n) => n.id);
        return {before, after: Date.now(), ids, members: Object.keys(new Notification("d", {tag: "u"})).sort()};
    )JS");
    const auto ids = result["ids"];
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[1], "t");
    // The suffix check assumes a one-digit counter, which holds for the first and third
    // notification.
    for (const auto& [index, suffix] : {std::pair{0, "-1"}, std::pair{2, "-3"}}) {
        const auto id = ids[index].get<std::string>();
        ASSERT_TRUE(id.starts_with("kelmora-") && id.ends_with(suffix)) << id;
        // Drops the 8-character prefix and the 2-character suffix, leaving the time. It must lie
        // between the two Date.now() readings taken around construction.
        const auto time = std::stoll(id.substr(8, id.size() - 8 - 2));
        EXPECT_GE(time, result["before"].get<long long>());
        EXPECT_LE(time, result["after"].get<long long>());
    }
    // An instance's own enumerable keys are exactly these nine: the four event handler slots plus
    // body, data, id, tag and title.
    EXPECT_EQ(result["members"],
              json::parse(R"(["body","data","id","onclick","onclose","onerror","onshow","tag","title"])"));
    // Five calls in all: the startup query plus one notify for each of "a", "b", "c" and "d".
    ASSERT_TRUE(view.wait_for_calls(5));
    const auto sent = view.calls_of("notify");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].payload["id"], ids[0]);
    EXPECT_EQ(sent[2].payload["id"], ids[2]);
}

// `events` is the expected content of the page's `seen` log.
struct EventRow {
    std::string name;
    web::Answer answer;
    json events;
};

// Combines the fixture with an EventRow parameter.
class NotifyReply : public BridgePage, public testing::WithParamInterface<EventRow> {};

// "constructed" is logged right after the constructor returns. Because it comes first in `seen`,
// show or error must fire later, asynchronously. The added listener runs before the on-handler.
// The handler runs with `this` set to the instance and gets a plain Event that neither bubbles nor
// can be cancelled.
TEST_P(NotifyReply, FiresShowOrErrorAfterTheConstructor) {
    answers["notify"] = GetParam().answer;
    add_bridge("granted");
    open();
    ASSERT_TRUE(js(R"JS(
        const n = handle(handle(watch(new Notification("A", {tag: "t"}), "n"), "n", "show"), "n", "error");
        seen.push(["constructed"]);
        return true;
    )JS"));
    // Three entries mean the outcome has arrived. Settling afterwards makes sure no second outcome
    // follows.
    wait_for("seen.length >= 3");
    settle();
    EXPECT_EQ(js("return seen"), GetParam().events);
}

// A resolved notify fires show; a rejected one fires error.
INSTANTIATE_TEST_SUITE_P(
    Table, NotifyReply,
    testing::Values(EventRow{"shown", web::Answer::resolve(),
                             json::parse(R"([["constructed"], ["n", "listener", "show"],
                                             ["n", "onshow", "show", true, "Event", false, false]])")},
                    EventRow{"refused", web::Answer::reject("Notifications are switched off for Kelmora Trading."),
                             json::parse(R"([["constructed"], ["n", "listener", "error"],
                                             ["n", "onerror", "error", true, "Event", false, false]])")}),
    row_name);

// The page's word is "denied", but the notification is still sent. The program's refusal reaches
// the page as an error event.
TEST_F(BridgePage, ANotificationIsSentWhateverThePagesWord) {
    answers["notify"] = web::Answer::reject("Notifications are switched off for Kelmora Trading on this computer.");
    add_bridge("denied");
    open();
    ASSERT_TRUE(js(R"(handle(new Notification("A", {tag: "t"}), "n", "error"); return true)"));
    wait_for("seen.length === 1");
    EXPECT_EQ(view.calls_of("notify").size(), 1u);
    EXPECT_EQ(js("return seen[0].slice(0, 3)"), json({"n", "onerror", "error"}));
}

// The notify reply is held. close() fires close at once, before any reply. When the reply arrives
// later, show still fires, and close itself sends no command.
TEST_F(BridgePage, CloseFiresAtOnceAndTheReplyStillCounts) {
    answers["notify"] = std::nullopt;
    add_bridge("granted");
    open();
    ASSERT_TRUE(js(R"JS(
        window.n = handle(watch(new Notification("A", {tag: "t"}), "n"), "n", "close");
        n.close();
        return true;
    )JS"));
    // Only the close events are logged so far: the listener first, then onclose.
    EXPECT_EQ(js("return seen"),
              json::parse(R"([["n", "listener", "close"], ["n", "onclose", "close", true, "Event", false, false]])"));
    const auto notify = held_call("notify");
    ASSERT_TRUE(notify);
    const auto calls_before = view.calls().size();
    ASSERT_TRUE(view.answer(*notify, web::Answer::resolve()));
    // Only the listener logs show here, because the on-handler was set for close alone.
    wait_for("seen.length === 3");
    EXPECT_EQ(js("return seen[2]"), json({"n", "listener", "show"}));
    EXPECT_EQ(view.calls().size(), calls_before) << "close sends no command";

    // Closed means forgotten: a press no longer reaches it.
    ASSERT_TRUE(js("__kelmoraDesktop.pressed('t', null); return true"));
    EXPECT_EQ(js("return seen.length"), json(3));
}

// One row per scripted scenario.
struct SeenRow {
    std::string name;
    std::string script; // returns what the page's notifications saw
    std::string seen;   // as JSON
};

// Combines the fixture with a SeenRow parameter.
class Seen : public BridgePage, public testing::WithParamInterface<SeenRow> {};

// Each row's script returns its own filtered view of `seen`.
TEST_P(Seen, ThePageSeesWhatItsNotificationsDo) {
    add_bridge("granted");
    open();
    EXPECT_EQ(js(GetParam().script), json::parse(GetParam().seen));
}

// Two notifications under one tag, watched as "a" and "b".
constexpr const char* one_tag_twice = R"JS(
    const a = watch(new Notification("first", {tag: "t"}), "a");
    const b = watch(new Notification("second", {tag: "t"}), "b");
)JS";

// A throwing onclose does not stop the close; only the listener's entry appears. A second
// notification under a tag takes over the press: the first press clicks "b", and the second press
// finds nothing. Closing the replaced "a" leaves "b" in place for the press.
INSTANTIATE_TEST_SUITE_P(
    Table, Seen,
    testing::Values(SeenRow{"a_throwing_handler_does_not_break_close", R"JS(
                                const n = watch(new Notification("A", {tag: "t"}), "n");
                                n.onclose = () => { throw new Error("page bug"); };
                                n.close();
                                return seen;)JS",
                            R"([["n", "listener", "close"]])"},
                    SeenRow{"the_same_tag_replaces_the_earlier_notification", std::string(one_tag_twice) + R"JS(
                                __kelmoraDesktop.pressed("t", null);
                                __kelmoraDesktop.pressed("t", null);
                                return seen.filter((s) => s[2] === "click");)JS",
                            R"([["b", "listener", "click"]])"},
                    SeenRow{"closing_a_replaced_notification_keeps_its_successor", std::string(one_tag_twice) + R"JS(
                                a.close();
                                __kelmoraDesktop.pressed("t", null);
                                return seen.filter((s) => s[2] === "close" || s[2] === "click");)JS",
                            R"([["a", "listener", "close"], ["b", "listener", "click"]])"}),
    row_name);

// --- presses ----------------------------------------------------------------

struct PressRow {
    // Suffix of the generated test name.
    std::string name;
    // Prepares the page before the press.
    std::string setup; // JS run on the page first
    // Id the press names.
    std::string id;
    // href the press carries, if any.
    std::optional<std::string> href;
    // Whether a click event must be logged.
    bool click;
    // Expected single navigation, or none when nullopt.
    std::optional<std::string> goes_to; // path on the live origin
    // Page of the live origin that the row starts on.
    std::string page = "/";
};

// Combines the fixture with a PressRow parameter.
class Pressed : public BridgePage, public testing::WithParamInterface<PressRow> {};

// The navigation filter admits only the starting page. Any navigation a press starts is therefore
// recorded in navigations(), while the view stays put, which the last check confirms.
TEST_P(Pressed, ClicksGoesOrDoesNothing) {
    const auto& row = GetParam();
    add_bridge("granted");
    open(row.page);
    const std::string page_url = server->url(row.page);
    // Captures page_url by reference; it outlives the view's use of the filter within this test.
    view.set_navigation_filter([&](const std::string& url) { return url == page_url; });
    ASSERT_TRUE(js(row.setup + "; return true"));
    // Earlier navigations, such as the initial load, are excluded from what the press is judged
    // by.
    const auto navigations_before = view.navigations().size();

    // Builds the press that press_script() turns into the page-side call.
    const notify::Pressed press{row.id, row.href};
    const auto ran = view.evaluate(bridge::press_script(press));
    ASSERT_TRUE(ran) << ran.error().message;
    settle();

    EXPECT_EQ(js("return seen.some((s) => s[2] === 'click')"), json(row.click));
    // Keeps only the navigations that came after the press.
    std::vector<std::string> went(view.navigations().begin() + static_cast<long>(navigations_before),
                                  view.navigations().end());
    if (row.goes_to) {
        EXPECT_EQ(went, std::vector<std::string>{origin() + *row.goes_to});
    } else {
        // Googletest evaluates the streamed message only when the expectation fails, that is, when
        // `went` is non-empty, so front() is valid.
        EXPECT_TRUE(went.empty()) << went.front();
    }
    EXPECT_EQ(view.uri(), page_url);
}

// A notification with tag "t", a listener, and an onclick handler.
constexpr const char* held_with_onclick = R"(handle(watch(new Notification("A", {tag: "t"}), "n"), "n", "click"))";
// A notification with tag "t" and a listener only.
constexpr const char* held_without_onclick = R"(watch(new Notification("A", {tag: "t"}), "n"))";

// If the notification is held and onclick is a function, the press clicks and never navigates.
// Without one, an href navigates and no href clicks; a non-function onclick counts as none. An
// href is followed only if it is a single-slash path: empty, relative, protocol-relative and full
// URLs are refused, even ones on the same host. So are paths that a backslash, tab or line break
// would turn into "//". A page's base URL does not change the target.
INSTANTIATE_TEST_SUITE_P(
    Table, Pressed,
    testing::Values(
        PressRow{"held_with_onclick_clicks_and_stays", held_with_onclick, "t", "/orders/1", true, std::nullopt},
        PressRow{"held_with_onclick_no_href", held_with_onclick, "t", std::nullopt, true, std::nullopt},
        PressRow{"held_without_onclick_goes", held_without_onclick, "t", "/orders/1", false, "/orders/1"},
        PressRow{"held_without_onclick_no_href_clicks", held_without_onclick, "t", std::nullopt, true, std::nullopt},
        PressRow{"onclick_not_a_function_goes", std::string(held_without_onclick) + ".onclick = 'x'", "t", "/a", false,
                 "/a"},
        PressRow{"not_held_no_href", held_with_onclick, "other", std::nullopt, false, std::nullopt},
        PressRow{"not_held_path_with_query_and_fragment", "", "gone", "/p?q=1#f", false, "/p?q=1#f"},
        PressRow{"not_held_root", "", "gone", "/", false, "/"},
        PressRow{"empty_href", "", "gone", "", false, std::nullopt},
        PressRow{"relative_path", "", "gone", "orders/1", false, std::nullopt},
        PressRow{"protocol_relative", "", "gone", "//evil.example/x", false, std::nullopt},
        PressRow{"full_url", "", "gone", "https://evil.example/", false, std::nullopt},
        PressRow{"full_url_same_origin_is_not_a_path", "", "gone", "https://localhost/", false, std::nullopt},
        PressRow{"backslash_host", "", "gone", "/\\evil.example/", false, std::nullopt},
        PressRow{"tab_makes_protocol_relative", "", "gone", "/\t/evil.example/", false, std::nullopt},
        PressRow{"line_break_makes_protocol_relative", "", "gone", "/\n/evil.example/", false, std::nullopt},
        PressRow{"base_url_elsewhere", held_without_onclick, "t", "/orders/1", false, "/orders/1", "/based"}),
    row_name);

// A real navigation: the query reaches the server unchanged, and the view lands on the live
// origin.
TEST_F(BridgePage, APressGoesToThePathOnTheLiveOrigin) {
    add_bridge("granted");
    open();
    const auto ran = view.evaluate(bridge::press_script({"gone", "/landed?from=press"}));
    ASSERT_TRUE(ran) << ran.error().message;
    // Waits for the navigation the press started to finish loading.
    const auto loaded = view.wait_for_load();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(view.uri(), server->url("/landed?from=press"));
    // The server saw the path exactly as given, query included.
    EXPECT_EQ(server->requests().back().path, "/landed?from=press");
}

// The parameter is the id under test.
class PressedId : public BridgePage, public testing::WithParamInterface<std::string> {};

// The page creates the notification with the id as its tag, and the press carries the same id,
// with no href. Its onclick must log exactly the original text.
TEST_P(PressedId, ArrivesExactlyAsItWas) {
    add_bridge("granted");
    open();
    // The page side gets the id through an independent encoding (all non-ASCII escaped).
    const std::string id_js = json(GetParam()).dump(-1, ' ', true);
    ASSERT_TRUE(js("const n = new Notification('A', {tag: " + id_js +
                   "}); n.onclick = function () { seen.push(this.id); }; return true"));
    const auto ran = view.evaluate(bridge::press_script({GetParam(), std::nullopt}));
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(js("return seen"), json::array({GetParam()}));
}

// The ids cover quotes, backslashes, line breaks, control characters, non-ASCII text, markup and
// script-closing text, and text that would end a quoted string.
INSTANTIATE_TEST_SUITE_P(Table, PressedId,
                         testing::Values("plain", "he said \"hi\"", "back\\slash", "line\nbreak\r\n", "tab\there",
                                         "\x01\x1f controls", "sep\xe2\x80\xa8 and \xe2\x80\xa9", "</script><b>",
                                         "caf\xc3\xa9 \xf0\x9f\x93\x88", "\");alert(1);//", "a/b", "cut\xe2\x80\xa6"));

TEST_F(BridgePage, ThePressScriptDoesNothingWithoutTheBridge) {
    add_bridge();
    ASSERT_TRUE(view.load(server->url("/", "127.0.0.1")));
    const auto ran = view.evaluate(bridge::press_script({"t", "/landed"}));
    ASSERT_TRUE(ran) << ran.error().message;
    settle();
    EXPECT_EQ(view.uri(), server->url("/", "127.0.0.1"));
}

// --- keep-awake lock and robustness ------------------------------------------

TEST_F(BridgePage, TheKeepAwakeLockIsHeldForThePagesLife) {
    // Polls up to 300 times at 10 ms, about three seconds, until the named lock is held and
    // nothing is waiting for it. The lock must be held in exclusive mode, and an ifAvailable
    // request gets null, so "free" is false.
    add_bridge();
    open();
    // The request is asynchronous: look until it settles, within the run's deadline.
    const std::string held = R"JS(
        const name = "kelmora-desktop-keep-awake";
        let state;
        for (let i = 0; i < 300; i++) {
            state = await navigator.locks.query();
            if (state.held.some((l) => l.name === name) && !state.pending.some((l) => l.name === name)) break;
            await new Promise((r) => setTimeout(r, 10));
        }
        return {
            held: state.held.filter((l) => l.name === name).map((l) => l.mode),
            pending: state.pending.filter((l) => l.name === name).length,
            free: await navigator.locks.request(name, {ifAvailable: true}, (l) => l !== null),
        };
    )JS";
    EXPECT_EQ(js(held), json::parse(R"({"held": ["exclusive"], "pending": 0, "free": false})"));

    // The page going away lets the lock go: the next page gets it at once.
    ASSERT_TRUE(view.reload());
    EXPECT_EQ(js(held), json::parse(R"({"held": ["exclusive"], "pending": 0, "free": false})"));
}

// The page's own invoke function on `window` does not intercept the bridge: the notify still
// reaches the test's handler.
TEST_F(BridgePage, ThePageCannotRedirectTheBridgesCommands) {
    add_bridge("granted");
    open();
    ASSERT_TRUE(js(R"JS(
        window.__kelmoraInvoke = () => Promise.resolve("hijacked");
        new Notification("A", {tag: "t"});
        return true;
    )JS"));
    // Two calls are expected: the startup query and the notify.
    ASSERT_TRUE(view.wait_for_calls(2));
    EXPECT_EQ(view.calls_of("notify").size(), 1u);
}

// No invoke handler is installed here. The notification still gets an error event, and the request
// resolves with the starting word "default" instead of throwing.
TEST(BridgeWithoutInvoke, RefusesQuietly) {
    // Uses no fixture, so the dashboard route can be given at start.
    auto server = web::HttpsServer::start({.routes = {{"/", web::html(std::string(dashboard_page))}}, .root = {}});
    ASSERT_TRUE(server) << server.error().message;
    web::WebView view;
    ASSERT_TRUE(view.trust_test_server(*server));
    // Same bridge arguments as add_bridge("default") in the fixture.
    view.add_script(bridge::script_for(server->origin() + "/", server->origin(), "default"), web::Frames::top_only);
    ASSERT_TRUE(view.load(server->url("/")));
    const auto result = view.run(R"JS(
        handle(new Notification("A", {tag: "t"}), "n", "error");
        const word = await Notification.requestPermission();
        await new Promise((r) => setTimeout(r, 0));
        return {word, seen: seen.map((s) => s[2])};
    )JS");
    // The run itself must not fail, which would happen if the missing invoke threw into the page.
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, json::parse(R"({"word": "default", "seen": ["error"]})"));
}

} // namespace
