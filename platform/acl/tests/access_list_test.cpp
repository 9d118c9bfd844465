/*
 * Tests resolve(). It checks that capabilities become per-command entries with the expected keys,
 * contexts, matchers and label patterns, and that the application-manifest flag follows the
 * manifest list. It also checks that unknown manifests, unknown permissions and unparseable URL
 * patterns fail with exact messages. URL patterns compile through the test's fake compiler.
 */
#include "platform/acl/access_list.hpp"

#include <gtest/gtest.h>

#include "fake_url_pattern.hpp"

using namespace platform::acl;

namespace {

// "ping" is named by three permissions, so how many entries it gets shows which permissions a
// capability actually refers to.
Manifest app_manifest() {
    return {std::string(app_manifest_name),
            {{"allow-ping", {"ping"}, {}}, {"allow-both", {"ping", "pong"}, {}}, {"deny-ping", {}, {"ping"}}}};
}

Manifest plugin_manifest() {
    return {"opener", {{"allow-open-url", {"open_url"}, {}}}};
}

} // namespace

TEST(Resolve, WorksCapabilitiesOutIntoEntriesByCommand) {
    // One local context and two remote patterns, referring to allow-both, deny-ping and the
    // plugin's permission.
    const Capability cap{.identifier = "pages",
                         .windows = {"main"},
                         .webviews = {"view-*"},
                         .local = true,
                         .remote = {"https://a.example/*", "https://b.example/*"},
                         .permissions = {{std::string(app_manifest_name), "allow-both"},
                                         {std::string(app_manifest_name), "deny-ping"},
                                         {"opener", "allow-open-url"}}};
    auto list = resolve({app_manifest(), plugin_manifest()}, {cap}, test::fake_url_patterns());
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_TRUE(list->has_app_manifest);

    std::vector<std::string> allowed;
    for (const auto& [name, entries] : list->allowed)
        allowed.push_back(name);
    // Map order: "ping" before "plugin:…" because 'i' < 'l', and "plugin:…" before "pong" because
    // 'l' < 'o'.
    EXPECT_EQ(allowed, (std::vector<std::string>{"ping", "plugin:opener|open_url", "pong"}));
    ASSERT_EQ(list->denied.size(), 1u);
    // Denied "ping" gets one local and two remote entries.
    ASSERT_EQ(list->denied.at("ping").size(), 3u);

    // One local and one remote entry per pattern, each with its own matcher.
    const auto& ping = list->allowed.at("ping");
    // Only allow-both is referenced, so "ping" is allowed once per context: one local plus two
    // remote entries.
    ASSERT_EQ(ping.size(), 3u);
    EXPECT_EQ(ping[0].context, AccessEntry::Context::local);
    EXPECT_EQ(ping[1].context, AccessEntry::Context::remote);
    EXPECT_EQ(ping[1].url_pattern, "https://a.example/*");
    // Each remote entry accepts only its own pattern's URLs, showing that the matchers are
    // separate.
    EXPECT_TRUE(ping[1].url("https://a.example/x"));
    EXPECT_FALSE(ping[1].url("https://b.example/x"));
    EXPECT_TRUE(ping[2].url("https://b.example/x"));
    ASSERT_EQ(ping[1].windows.size(), 1u);
    EXPECT_EQ(ping[1].windows[0].pattern(), "main");
    EXPECT_EQ(ping[1].webviews[0].pattern(), "view-*");
}

TEST(Resolve, WithoutTheAppManifestTheFlagIsClear) {
    // No capabilities: the tables stay empty, and the flag is clear because only the plugin
    // manifest is given.
    auto list = resolve({plugin_manifest()}, {}, test::fake_url_patterns());
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->has_app_manifest);
    EXPECT_TRUE(list->allowed.empty());
}

TEST(Resolve, FailsOnUnknownPermissionsAndPatternsThatDoNotParse) {
    const std::string app(app_manifest_name);
    struct Case {
        const char* what;
        Capability capability;
        const char* error;
    };
    // Each case resolves against the application's manifest alone; the last message ends with the
    // fake compiler's own error text, appended after "does not parse: ".
    const std::vector<Case> cases{
        {"unknown manifest",
         {.identifier = "c", .windows = {"main"}, .local = true, .permissions = {{"nope", "x"}}},
         "unknown permission manifest \"nope\""},
        {"unknown permission",
         {.identifier = "c", .windows = {"main"}, .local = true, .permissions = {{app, "allow-nothing"}}},
         "unknown permission \"allow-nothing\" in manifest \"__app-acl__\""},
        {"bad pattern",
         {.identifier = "c", .windows = {"main"}, .remote = {"not a pattern"}, .permissions = {{app, "allow-ping"}}},
         "capability \"c\": URL pattern \"not a pattern\" does not parse: not a pattern this fake knows"},
    };
    for (const auto& c : cases) {
        auto list = resolve({app_manifest()}, {c.capability}, test::fake_url_patterns());
        ASSERT_FALSE(list) << c.what;
        EXPECT_EQ(list.error().message, c.error) << c.what;
    }
}
