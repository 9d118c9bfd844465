// Which updater settings let the application be built.
#include "updater/settings.hpp"

#include <gtest/gtest.h>

#include "config/record.hpp"

namespace updater {
namespace {

using nlohmann::json;

platform::ConfigRecord with(json settings) {
    platform::ConfigRecord r;
    r.plugins["updater"] = std::move(settings);
    return r;
}

TEST(UpdaterSettings, ThisBuildsRecordIsUsable) {
    // The record compiled into this build must be accepted. If it is refused, the error's message
    // is printed with the failure.
    const auto usable = settings_usable(config::record());
    EXPECT_TRUE(usable) << usable.error().message;
}

TEST(UpdaterSettings, Refused) {
    // Every bad variant below differs from this one in a single key.
    const json good = {{"endpoints", {"https://updates.example/latest.json"}}, {"pubkey", "a2V5"}};
    json plain_http = good;
    plain_http["endpoints"] = {"http://updates.example/latest.json"};
    json any_certificate = good;
    any_certificate["dangerousAcceptInvalidCerts"] = true;
    json no_key = good;
    no_key.erase("pubkey");
    json endpoints_text = good;
    endpoints_text["endpoints"] = "https://updates.example/latest.json";

    EXPECT_TRUE(settings_usable(with(good)));
    // A record with no updater entry at all is refused.
    EXPECT_FALSE(settings_usable(platform::ConfigRecord{}));
    // The last case is a bare JSON string where an object of settings is expected.
    for (const auto& bad : {plain_http, any_certificate, no_key, endpoints_text, json("updater")})
        EXPECT_FALSE(settings_usable(with(bad))) << bad.dump();
}

} // namespace
} // namespace updater
