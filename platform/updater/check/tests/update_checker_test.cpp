/*
 * Tests how an update checker is built. bundle_path_of maps an executable's path to its bundle
 * directory. build takes the settings JSON, the running version and the executable's path, given
 * as a Result, and reads the endpoints from the settings. from_context takes its settings from the
 * "updater" entry of a configuration record's plugins. Every failure the tests expect is reported
 * at Stage::settings.
 */
#include "platform/updater/update_checker.hpp"

#include <gtest/gtest.h>

namespace platform::updater {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const json settings = {{"endpoints", {"https://updates.example/latest.json"}}, {"pubkey", "k"}};
const Version current = *Version::parse("0.1.1");

TEST(UpdateChecker, BundlePathFromTheExecutable) {
    struct Case {
        fs::path executable;
        std::optional<fs::path> bundle;
    };
    // An executable under "<dir>.app/Contents/MacOS" gives that .app directory. Any other absolute
    // path gives its parent, and "MacOSX" does not count as "MacOS". A relative or empty path
    // gives no bundle, even when it holds "Contents/MacOS".
    const Case cases[] = {
        {"/opt/Kelmora Trading.app/Contents/MacOS/kelmora-desktop", "/opt/Kelmora Trading.app"},
        {"/usr/local/bin/kelmora-desktop", "/usr/local/bin"},
        {"/kelmora-desktop", "/"},
        {"/x/Contents/MacOSX/kelmora-desktop", "/x/Contents/MacOSX"},
        {"kelmora-desktop", std::nullopt},
        {"Contents/MacOS/kelmora-desktop", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bundle_path_of(c.executable), c.bundle) << c.executable;
}

TEST(UpdateChecker, MadeFromTheSettings) {
    auto u = UpdateChecker::build(settings, current, fs::path("/opt/K.app/Contents/MacOS/k"));
    ASSERT_TRUE(u) << u.error().message;
    EXPECT_EQ(u->bundle_path(), "/opt/K.app");
    EXPECT_EQ(u->current_version().to_string(), "0.1.1");
    EXPECT_EQ(u->settings().endpoints.size(), 1u);
}

TEST(UpdateChecker, Failures) {
    struct Case {
        const char* name;
        json settings;
        Result<fs::path> executable;
    };
    // The failing cases are a missing or empty endpoint list, an endpoint over http, an executable
    // path that could not be found (an error Result), and a relative executable path.
    const Case cases[] = {
        {"no endpoint", {{"pubkey", "k"}}, fs::path("/opt/k")},
        {"empty endpoint list", {{"endpoints", json::array()}, {"pubkey", "k"}}, fs::path("/opt/k")},
        {"bad settings", {{"endpoints", {"http://u.example"}}, {"pubkey", "k"}}, fs::path("/opt/k")},
        {"no executable", settings, platform::fail("no /proc")},
        {"relative executable", settings, fs::path("k")},
    };
    for (const auto& c : cases) {
        auto u = UpdateChecker::build(c.settings, current, c.executable);
        ASSERT_FALSE(u) << c.name;
        EXPECT_EQ(u.error().stage, Stage::settings) << c.name;
    }
}

TEST(UpdateChecker, FromTheConfigurationRecord) {
    ConfigRecord record;
    PackageInfo package{
        .name = "Kelmora Trading", .version = current, .authors = "", .description = "", .package_name = ""};
    // With no "updater" entry in record.plugins there is no checker. Putting the shared settings
    // there makes the same call succeed.
    EXPECT_FALSE(UpdateChecker::from_context(record, package, fs::path("/opt/k")));
    record.plugins["updater"] = settings;
    auto u = UpdateChecker::from_context(record, package, fs::path("/opt/k"));
    ASSERT_TRUE(u);
    EXPECT_EQ(u->current_version().to_string(), "0.1.1");
}

} // namespace
} // namespace platform::updater
