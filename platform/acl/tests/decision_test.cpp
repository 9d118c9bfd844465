/*
 * Tests the access-control decision. Manifests and capabilities are first resolved into an access
 * list through the fake URL pattern compiler. Calls that differ in command, window, web view or
 * page address are then checked against the verdict and message that decide returns. The
 * local_pages set drives page classification, and the call helper reuses the window label as the
 * web-view label unless one is given.
 */
#include "platform/acl/decision.hpp"

#include <gtest/gtest.h>

#include "fake_url_pattern.hpp"

using namespace platform::acl;

namespace {

const std::string app(app_manifest_name);
// One local scheme; the ClassifyPage test shows that any URL on it counts as an own page, whatever
// its host.
const LocalPages local_pages{{"kelmora"}};
const std::string own_page = "kelmora://localhost/";
const std::string remote_page = "https://a.example/x";

ResolvedAccessList list_of(std::vector<Manifest> manifests, std::vector<Capability> caps) {
    auto list = resolve(manifests, caps, test::fake_url_patterns());
    EXPECT_TRUE(list) << list.error().message;
    return std::move(*list);
}

Manifest manifest() {
    // The tests below use each permission's first list as granted commands and its second as
    // denied ones: allow-ping grants ping, allow-pong grants pong, deny-ping denies ping.
    return {app, {{"allow-ping", {"ping"}, {}}, {"allow-pong", {"pong"}, {}}, {"deny-ping", {}, {"ping"}}}};
}

CommandCall call(std::string_view command, std::string_view window, std::string_view url,
                 std::string_view webview = {}) {
    // With no web-view label the window label fills both, so a case tests one label unless it
    // passes a distinct web view such as "panel-2".
    return {command, window, webview.empty() ? window : webview, url};
}

} // namespace

// The scheme compares case-insensitively and the host is ignored; a scheme that merely shares a
// prefix ("kelmora-x"), starts after a digit or appears later in the string is remote, as are ""
// and "about:blank".
TEST(ClassifyPage, OwnPagesAreThoseOnALocalScheme) {
    EXPECT_EQ(classify_page("kelmora://localhost/", local_pages), PageKind::local);
    EXPECT_EQ(classify_page("KELMORA://localhost/index.html", local_pages), PageKind::local);
    EXPECT_EQ(classify_page("kelmora://other/", local_pages), PageKind::local);
    for (const char* url :
         {"https://a.example/", "kelmora-x://localhost/", "about:blank", "", "localhost/kelmora:", "1kelmora://x"})
        EXPECT_EQ(classify_page(url, local_pages), PageKind::remote) << url;
}

TEST(Decide, ChecksContextAndLabelsOfEachEntry) {
    const auto list = list_of({manifest()}, {{.identifier = "remote",
                                              .windows = {"main"},
                                              .remote = {"https://a.example/*"},
                                              .permissions = {{app, "allow-ping"}}},
                                             {.identifier = "own",
                                              .windows = {"settings"},
                                              .webviews = {"panel-*"},
                                              .local = true,
                                              .permissions = {{app, "allow-pong"}}}});
    struct Case {
        const char* what;
        CommandCall call;
        Verdict want;
    };
    // Each refused case changes one thing from a granted one; "own page, web-view glob matches" is
    // granted because the web-view label panel-2 matches even though window "other" does not.
    const std::vector<Case> cases{
        {"remote page, right window", call("ping", "main", remote_page), Verdict::granted},
        {"remote page, other window", call("ping", "other", remote_page), Verdict::refused},
        {"remote page, other origin", call("ping", "main", "https://b.example/"), Verdict::refused},
        {"own page against a remote entry", call("ping", "main", own_page), Verdict::refused},
        {"own page, right window", call("pong", "settings", own_page), Verdict::granted},
        {"own page, web-view glob matches", call("pong", "other", own_page, "panel-2"), Verdict::granted},
        {"own page, neither label", call("pong", "other", own_page, "view"), Verdict::refused},
        {"remote page against a local entry", call("pong", "settings", remote_page), Verdict::refused},
        {"names are exact", call("Ping", "main", remote_page), Verdict::refused},
        {"unlisted name", call("pang", "main", remote_page), Verdict::refused},
    };
    for (const auto& c : cases) {
        const auto d = decide(list, local_pages, c.call);
        EXPECT_EQ(d.verdict, c.want) << c.what;
        if (c.want == Verdict::refused) {
            // Every refusal, whatever its cause, carries this one message built from the command
            // name.
            EXPECT_EQ(d.message, "Command " + std::string(c.call.command) + " not allowed by ACL");
        }
    }
}

TEST(Decide, DeniedCommandsWinOverGrantsForTheSameContext) {
    const std::vector<Capability> caps{{.identifier = "grant",
                                        .windows = {"main"},
                                        .local = true,
                                        .remote = {"https://a.example/*"},
                                        .permissions = {{app, "allow-ping"}}},
                                       {.identifier = "deny",
                                        .windows = {"nowhere"},
                                        .remote = {"https://a.example/*"},
                                        .permissions = {{app, "deny-ping"}}}};
    // Both entries match remote_page, so the deny applies even though its window label "nowhere"
    // differs from "main".
    const auto list = list_of({manifest()}, caps);
    // The deny entry matches by context alone, whatever its labels.
    EXPECT_EQ(decide(list, local_pages, call("ping", "main", remote_page)).verdict, Verdict::refused);
    // The deny entry does not set local, so it does not match an own page and the grant stands.
    EXPECT_EQ(decide(list, local_pages, call("ping", "main", own_page)).verdict, Verdict::granted);
}

TEST(Decide, WithoutAGrant) {
    // No manifest of the application's own: its own pages may call its commands.
    const auto open = list_of({{"opener", {{"allow-open-url", {"open_url"}, {}}}}}, {});
    // With no manifest for the application, its own pages may call an unlisted command such as
    // "ping", but remote pages may not, and a plugin command still needs a grant.
    EXPECT_EQ(decide(open, local_pages, call("ping", "main", own_page)).verdict, Verdict::granted);
    EXPECT_EQ(decide(open, local_pages, call("ping", "main", remote_page)).verdict, Verdict::refused);
    const auto plugin = decide(open, local_pages, call("plugin:opener|open_url", "main", own_page));
    EXPECT_EQ(plugin.verdict, Verdict::refused);
    EXPECT_EQ(plugin.message, "Command plugin:opener|open_url not allowed by ACL");

    // With it, every call without a grant is refused.
    const auto closed = list_of({manifest()}, {});
    EXPECT_EQ(decide(closed, local_pages, call("ping", "main", own_page)).verdict, Verdict::refused);
}

TEST(AccessControl, HoldsTheList) {
    // AccessControl holds the list and the local pages so that callers pass only the call to
    // decide.
    AccessControl store(
        list_of({manifest()},
                {{.identifier = "c", .windows = {"main"}, .local = true, .permissions = {{app, "allow-ping"}}}}),
        local_pages);
    EXPECT_EQ(store.decide(call("ping", "main", own_page)).verdict, Verdict::granted);
    EXPECT_EQ(store.decide(call("pong", "main", own_page)).verdict, Verdict::refused);
}
