#include "config/access_list.hpp"

#include <gtest/gtest.h>

#include "config/build_constants.hpp"
#include "platform/acl/decision.hpp"

using namespace platform::acl;

namespace {

const std::string live(config::live_address); // "https://" + host[:port]
const std::string live_host = live.substr(live.find("://") + 3);
const bool live_has_port = live_host.find(':') != std::string::npos;
const std::string own_page = "kelmora://localhost/";
const std::vector<std::string> commands{"notification_permission", "notify", "request_notification_permission"};

AccessControl store() {
    auto list = config::access_list(config::url_patterns());
    EXPECT_TRUE(list) << list.error().message;
    return AccessControl(std::move(*list), LocalPages{{"kelmora"}});
}

Decision decide(const AccessControl& acl, std::string_view command, std::string_view window, std::string_view url) {
    return acl.decide({command, window, window, url});
}

} // namespace

TEST(AppAccessList, ResolvesToTheThreeCommandsForTheDashboardInTheMainWindow) {
    const auto manifest = config::app_manifest();
    EXPECT_EQ(manifest.name, "__app-acl__");
    EXPECT_EQ(manifest.permissions.size(), 6u);

    const auto list = config::access_list(config::url_patterns());
    ASSERT_TRUE(list) << list.error().message;
    std::vector<std::string> allowed;
    for (const auto& [name, entries] : list->allowed) {
        allowed.push_back(name);
        ASSERT_EQ(entries.size(), 1u) << name;
        EXPECT_EQ(entries[0].context, AccessEntry::Context::remote);
        EXPECT_EQ(entries[0].url_pattern, live + "/*");
        ASSERT_EQ(entries[0].windows.size(), 1u);
        EXPECT_EQ(entries[0].windows[0].pattern(), "main");
        EXPECT_TRUE(entries[0].webviews.empty());
    }
    EXPECT_EQ(allowed, commands);
    EXPECT_TRUE(list->denied.empty());
    EXPECT_TRUE(list->has_app_manifest);
}

TEST(AppAccessList, AdmitsTheDashboardInTheMainWindowOnAnyPath) {
    const auto acl = store();
    std::vector<std::string> pages{live, live + "/", live + "/trade/eur-aud?tab=open#orders", live + "/?#",
                                   "https://trader:secret@" + live_host + "/x"};
    if (!live_has_port) pages.push_back("https://" + live_host + ":443/portfolio");
    for (const auto& command : commands)
        for (const auto& page : pages)
            EXPECT_EQ(decide(acl, command, "main", page).verdict, Verdict::granted) << page;
}

TEST(AppAccessList, RefusesEveryOtherCallWithTheNameAsPassed) {
    const auto acl = store();
    const std::string dashboard = live + "/trade";
    struct Case {
        const char* what;
        std::string command, window, url;
    };
    std::vector<Case> cases{
        {"an invented name", "place_order", "main", dashboard},
        {"other letter case", "Notify", "main", dashboard},
        {"trailing blank", "notify ", "main", dashboard},
        {"link-opener plugin", "plugin:opener|open_url", "main", dashboard},
        {"updater plugin", "plugin:updater|check", "main", dashboard},
        {"core command", "plugin:window|close", "main", dashboard},
        {"a link window", "notify", "extra-1", dashboard},
        {"main in other case", "notify", "Main", dashboard},
        {"the offline page", "notification_permission", "main", own_page},
        {"plain http", "notify", "main", "http://" + live_host + "/"},
        {"a subdomain", "notify", "main", "https://www." + live_host + "/"},
        {"a frame of another origin", "notify", "main", "https://widgets.example/frame"},
        {"about:blank", "notify", "main", "about:blank"},
        {"no page address", "notify", "main", ""},
    };
    if (!live_has_port) cases.push_back({"another port", "notify", "main", "https://" + live_host + ":8443/"});
    for (const auto& c : cases) {
        const auto d = decide(acl, c.command, c.window, c.url);
        EXPECT_EQ(d.verdict, Verdict::refused) << c.what;
        EXPECT_EQ(d.message, "Command " + c.command + " not allowed by ACL") << c.what;
    }
    for (const auto& command : commands) {
        EXPECT_EQ(decide(acl, command, "extra-2", dashboard).verdict, Verdict::refused) << command;
        EXPECT_EQ(decide(acl, command, "main", own_page).verdict, Verdict::refused) << command;
    }
}
