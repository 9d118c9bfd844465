// The live origin that the policy and the access list name comes from the
// parsed live address: a trailing "/", capitals or ":443" in the build-time
// text once left both naming an origin no page has.

#include "config/live_origin.hpp"

#include <gtest/gtest.h>

#include "config/access_list.hpp"
#include "config/record.hpp"

namespace {

TEST(LiveOrigin, IsTheParsedOriginHoweverTheAddressIsWritten) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://app.kelmora.trade", "https://app.kelmora.trade"},
        {"https://app.kelmora.trade/", "https://app.kelmora.trade"},
        {"https://App.Kelmora.Trade", "https://app.kelmora.trade"},
        {"https://app.kelmora.trade:443", "https://app.kelmora.trade"},
        {"HTTPS://APP.KELMORA.TRADE:443/", "https://app.kelmora.trade"},
        {"https://app.kelmora.trade/dashboard?x#y", "https://app.kelmora.trade"},
        {"https://localhost:8443/", "https://localhost:8443"},
        {"https://b\xC3\xBC"
         "cher.example",
         "https://xn--bcher-kva.example"},
    };
    for (const auto& [address, origin] : cases) {
        auto got = config::live_origin(address);
        ASSERT_TRUE(got) << address << ": " << got.error().message;
        EXPECT_EQ(*got, origin) << address;
    }
    for (const char* address : {"app.kelmora.trade", "https://", "https://exa mple.trade", "file:///srv/app",
                                "data:text/html,x", "kelmora://localhost/"})
        EXPECT_FALSE(config::live_origin(address)) << address;
}

TEST(LiveOrigin, ThePolicyAndThePatternNameIt) {
    const auto origin = config::live_origin("HTTPS://App.Kelmora.Trade:443/");
    ASSERT_TRUE(origin);
    EXPECT_EQ(config::content_security_policy(*origin),
              "default-src 'self'; img-src 'self'; style-src 'self'; connect-src 'self' ipc: http://ipc.localhost "
              "https://app.kelmora.trade http://localhost:*");
    EXPECT_EQ(config::live_address_pattern(*origin), "https://app.kelmora.trade/*");
    EXPECT_EQ(config::dashboard_capability(*origin).remote, std::vector<std::string>{"https://app.kelmora.trade/*"});
}

TEST(LiveOrigin, TheRecordAndTheAccessListUseTheCompiledInAddresssOrigin) {
    const auto origin = config::live_origin(config::live_address);
    ASSERT_TRUE(origin) << origin.error().message;
    EXPECT_EQ(config::record().content_security_policy, config::content_security_policy(*origin));
    auto list = config::access_list(config::url_patterns());
    ASSERT_TRUE(list) << list.error().message;
    for (const auto& [name, entries] : list->allowed)
        for (const auto& entry : entries)
            EXPECT_EQ(entry.url_pattern, *origin + "/*") << name;
}

} // namespace
