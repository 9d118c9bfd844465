// The updater a pass works with, against a local HTTPS update server, with
// packages signed by the real minisign tool and a bundle in a private folder:
// only bytes whose signature holds are handed over or installed.
#include "platform/updater/self_updater.hpp"

#include <gtest/gtest.h>

#include "minisign_tool.hpp"
#include "support.hpp"
#include "support/folders.hpp"
#include "support/https_server.hpp"

namespace platform::updater {
namespace {

namespace fs = std::filesystem;
using kelmora::test::HttpsServer;
using kelmora::test::test_tls;
using kelmora_test::MinisignKey;
using nlohmann::json;

// Copies the package bytes into a string, the form the server routes, write_file and the signing
// helper take.
std::string text_of(const Package& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Each test gets a fresh scratch folder with an installed bundle marked "old", a maker key pair, a
// package whose bundle is marked "new", and a running HTTPS server on loopback.
class SelfUpdaterTest : public testing::Test {
  protected:
    // Runs after every member is built, so scratch_ exists; the folders must exist before
    // make_bundle, key generation and the updater's temp and home dirs use them.
    SelfUpdaterTest() {
        for (auto dir : {"apps", "tmp", "home", "keys"})
            fs::create_directory(scratch_.root() / dir);
        kelmora_test::make_bundle(bundle(), "old");
        maker_ = MinisignKey::generate(scratch_.root() / "keys", "maker");
        package_ = kelmora_test::bundle_package("new");
    }

    // The tests expect make() to find this enclosing bundle from executable() and report it as
    // bundle_path().
    fs::path bundle() const { return scratch_.root() / "apps/Kelmora Trading.app"; }
    fs::path executable() const { return bundle() / "Contents/MacOS/app"; }

    // Points the updater at this server's manifest, trusts the maker's public key, and demands a
    // version field in each signature's trusted comment.
    ConfigRecord record() const {
        ConfigRecord r;
        r.plugins["updater"] = json{{"endpoints", {server_.url("/latest.json")}},
                                    {"pubkey", maker_.public_b64()},
                                    {"requireSignedVersion", true}};
        return r;
    }

    // 0.1.1 is below the published 0.1.2, so check() finds an update; the dereference relies on
    // the literal parsing.
    static PackageInfo running(const char* version = "0.1.1") {
        PackageInfo p;
        p.version = *Version::parse(version);
        return p;
    }

    UpdateResult<SelfUpdater> make(const Result<fs::path>& exe) const {
        Options request;
        // The server's certificate comes from the test CA, so the updater gets that CA as an extra
        // trust root.
        request.extra_ca_file = test_tls().ca.string();
        request.proxy_environment = http::Environment{};
        // Temp and home dirs sit in the scratch folder so untouched() can confirm failed updates
        // leave them empty.
        return SelfUpdater::make(record(), running(), exe, request,
                                 {.temp_dir = scratch_.root() / "tmp", .home_dir = scratch_.root() / "home"});
    }

    // The signing helper works on files, so the bytes are written out first, reusing one file per
    // call; `comment` becomes the trusted comment and so decides which version, if any, is signed.
    std::string sign(const Package& bytes, const MinisignKey& key, const std::string& comment) {
        const fs::path file = scratch_.root() / "keys/package.tar.gz";
        kelmora_test::write_file(file, text_of(bytes));
        return key.sign_b64(file, comment);
    }

    // Publishes `served` as version 0.1.2 with `signature`, at the path the
    // manifest writes and the server is asked for.
    void publish(const Package& served, const std::string& signature, const std::string& written = "/package.tar.gz",
                 const std::string& requested = "/package.tar.gz") {
        // The manifest entry is keyed by the first platform key of this build target.
        const std::string key = platform_keys(build_target()).front();
        ASSERT_TRUE(server_.set_route(
            "/latest.json",
            {.body = json{{"version", "0.1.2"},
                          {"platforms", {{key, {{"url", server_.url(written)}, {"signature", signature}}}}}}
                         .dump()}));
        ASSERT_TRUE(server_.set_route(requested, {.body = text_of(served)}));
    }

    // Fails the test unless check() succeeds and finds an update; otherwise returns a default
    // Update so the caller still gets a value.
    Update checked(const SelfUpdater& updater) {
        auto found = updater.check();
        EXPECT_TRUE(found) << found.error().describe();
        EXPECT_TRUE(found && *found);
        return found && *found ? **found : Update{};
    }

    // True when the bundle still carries "old" and temp and home are empty, meaning a failed
    // update left nothing behind.
    bool untouched() const {
        return kelmora_test::bundle_marker(bundle()) == "old" &&
               kelmora_test::listing(scratch_.root() / "tmp").empty() &&
               kelmora_test::listing(scratch_.root() / "home").empty();
    }

    // Members are built in declaration order, scratch_ before the server; maker_ and package_ are
    // filled in by the constructor body.
    kelmora::test::Folders scratch_{"kelmora-self-update"};
    HttpsServer server_ = HttpsServer::must_start({.host = "127.0.0.1"});
    MinisignKey maker_;
    Package package_;
};

TEST_F(SelfUpdaterTest, APlainHttpPackageAddressFailsTheDownloadAndFetchesNothing) {
    // As a redirect of the manifest to http is refused, so is a manifest
    // that sends the package over http, however well it is signed.
    HttpsServer plain = HttpsServer::must_start({.transport = HttpsServer::Transport::http, .host = "127.0.0.1"});
    // The package is served correctly signed by a second, plain-HTTP server, so only the scheme
    // can cause the refusal.
    ASSERT_TRUE(plain.set_route("/package.tar.gz", {.body = text_of(package_)}));
    const std::string key = platform_keys(build_target()).front();
    const std::string address = plain.url("/package.tar.gz");
    ASSERT_TRUE(server_.set_route(
        "/latest.json",
        {.body =
             json{{"version", "0.1.2"},
                  {"platforms", {{key, {{"url", address}, {"signature", sign(package_, maker_, "version:0.1.2")}}}}}}
                 .dump()}));
    auto updater = make(executable());
    ASSERT_TRUE(updater) << updater.error().describe();
    const Update update = checked(*updater);
    // The found update carries no permission for plain http, so download() has to refuse the
    // address.
    EXPECT_FALSE(update.plain_http_allowed);

    auto package = updater->download(update);
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error().stage, Stage::download);
    EXPECT_EQ(package.error().message,
              "the package address " + address + " is plain http, and updates are fetched over https only");
    // The plain server saw no request at all, so the scheme is refused before any connection.
    EXPECT_TRUE(plain.paths().empty());
    EXPECT_TRUE(untouched());
}

TEST_F(SelfUpdaterTest, FindsDownloadsAndInstallsASignedUpdate) {
    // The trusted comment has a timestamp field before the version field; the version field still
    // names 0.1.2.
    publish(package_, sign(package_, maker_, "timestamp:1\tversion:0.1.2"));
    auto updater = make(executable());
    ASSERT_TRUE(updater) << updater.error().describe();
    EXPECT_EQ(updater->bundle_path(), bundle());

    const Update update = checked(*updater);
    EXPECT_EQ(update.version.to_string(), "0.1.2");
    EXPECT_EQ(update.bundle_path, bundle());

    std::size_t received = 0;
    int finished = 0;
    // The progress callback gets chunk sizes and an optional total; their sum must equal the
    // package size, and the finish callback must run exactly once.
    auto package = updater->download(
        update, [&](std::size_t n, std::optional<std::uint64_t>) { received += n; }, [&] { ++finished; });
    ASSERT_TRUE(package) << package.error().describe();
    EXPECT_EQ(*package, package_);
    EXPECT_EQ(received, package_.size());
    EXPECT_EQ(finished, 1);

    auto installed = updater->install(update, *package);
    ASSERT_TRUE(installed) << installed.error().describe();
    EXPECT_EQ(kelmora_test::bundle_marker(bundle()), "new");
    // A successful install also leaves its temp folder empty.
    EXPECT_TRUE(kelmora_test::listing(scratch_.root() / "tmp").empty());
}

TEST_F(SelfUpdaterTest, APackageUrlWithABlankInstalls) {
    // The manifest writes the address with a raw blank while the server answers only the
    // percent-encoded path, so the download works only if the updater encodes the blank.
    publish(package_, sign(package_, maker_, "timestamp:1\tversion:0.1.2"), "/new package.tar.gz",
            "/new%20package.tar.gz");
    auto updater = make(executable());
    ASSERT_TRUE(updater) << updater.error().describe();
    const Update update = checked(*updater);
    auto package = updater->download(update);
    ASSERT_TRUE(package) << package.error().describe();
    auto installed = updater->install(update, *package);
    ASSERT_TRUE(installed) << installed.error().describe();
    EXPECT_EQ(kelmora_test::bundle_marker(bundle()), "new");
}

TEST_F(SelfUpdaterTest, APackageWhoseSignatureDoesNotHoldIsNeitherHandedOverNorInstalled) {
    const MinisignKey stranger = MinisignKey::generate(scratch_.root() / "keys", "stranger");
    Package tampered = package_;
    // Flipping the lowest bit of the middle byte changes the package while the signature still
    // covers the original bytes.
    tampered[tampered.size() / 2] ^= 0x01;
    struct Case {
        const char* name;
        Package served;
        std::string signature;
    };
    // Each case is one way the check must fail: wrong key id, wrong or missing version field with
    // requireSignedVersion set, altered bytes, or text that is not a signature.
    const Case cases[] = {
        {"signed with another key", package_, sign(package_, stranger, "timestamp:1\tversion:0.1.2")},
        {"signed for another version", package_, sign(package_, maker_, "timestamp:1\tversion:0.1.3")},
        {"signed without a version", package_, sign(package_, maker_, "timestamp:1")},
        {"changed after signing", tampered, sign(package_, maker_, "timestamp:1\tversion:0.1.2")},
        {"not a signature", package_, "bm90IGEgc2lnbmF0dXJl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case republishes and builds a fresh updater, so no case reuses another's found
        // update.
        publish(c.served, c.signature);
        auto updater = make(executable());
        ASSERT_TRUE(updater) << updater.error().describe();
        const Update update = checked(*updater);

        auto package = updater->download(update);
        ASSERT_FALSE(package);
        EXPECT_EQ(package.error().stage, Stage::signature) << package.error().describe();

        // The install checks again, whatever bytes it is handed.
        auto installed = updater->install(update, c.served);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().stage, Stage::signature) << installed.error().describe();
        EXPECT_TRUE(untouched());
    }
}

TEST_F(SelfUpdaterTest, ASignedPackageThatExpandsWithoutEndStopsAtTheBound) {
    // The bundle on a small volume of its own; the package, signed by the
    // maker, expands to 64 MiB of zeros.
    const fs::path volume_dir = scratch_.root() / "vol";
    // An 8 MiB tmpfs holds the bundle, so the expanded package cannot fit and the install must
    // stop at the volume's bound.
    kelmora_test::Tmpfs volume(volume_dir, "size=8m,mode=0755");
    REQUIRE_MOUNTED(volume);
    const fs::path bundle = volume_dir / "apps/Kelmora Trading.app";
    kelmora_test::make_bundle(bundle, "old");
    // 64 << 20 is 67,108,864 bytes of zeros, eight times the volume; zeros compress well, so the
    // signed package stays small and downloads normally.
    const Package bomb = kelmora_test::TarGz()
                             .folder("Kelmora Trading.app/")
                             .file("Kelmora Trading.app/Contents/MacOS/app", "new", 0755)
                             .file("Kelmora Trading.app/Contents/Resources/zeros", std::string(64 << 20, '\0'))
                             .bytes();
    publish(bomb, sign(bomb, maker_, "timestamp:1\tversion:0.1.2"));
    // Recorded before the updater runs; after the failed install both listing and free space must
    // match exactly, so nothing was written or left behind.
    const auto before = kelmora_test::listing(volume_dir);
    const auto free_before = kelmora_test::free_bytes(volume_dir);

    // The executable lies inside the tmpfs bundle, so the install targets that volume rather than
    // the scratch folder.
    auto updater = make(bundle / "Contents/MacOS/app");
    ASSERT_TRUE(updater) << updater.error().describe();
    const Update update = checked(*updater);
    auto package = updater->download(update);
    ASSERT_TRUE(package) << package.error().describe();
    auto installed = updater->install(update, *package);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().stage, Stage::install);
    EXPECT_NE(installed.error().message.find("MiB this volume can spare"), std::string::npos)
        << installed.error().message;
    EXPECT_EQ(kelmora_test::listing(volume_dir), before);
    EXPECT_EQ(kelmora_test::free_bytes(volume_dir), free_before);
    EXPECT_TRUE(kelmora_test::listing(scratch_.root() / "tmp").empty());
}

TEST_F(SelfUpdaterTest, AnUpdateFoundForAnotherBundleIsNotInstalled) {
    publish(package_, sign(package_, maker_, "timestamp:1\tversion:0.1.2"));
    auto updater = make(executable());
    ASSERT_TRUE(updater) << updater.error().describe();
    // Not const: bundle_path is changed after check() and download() were made for the real
    // bundle.
    Update update = checked(*updater);
    auto package = updater->download(update);
    ASSERT_TRUE(package) << package.error().describe();

    const fs::path elsewhere = scratch_.root() / "apps/Other.app";
    kelmora_test::make_bundle(elsewhere, "other");
    // An update aimed at another existing bundle must be refused at Stage::install, and both
    // bundles keep their markers.
    update.bundle_path = elsewhere;
    auto installed = updater->install(update, *package);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().stage, Stage::install);
    EXPECT_TRUE(untouched());
    EXPECT_EQ(kelmora_test::bundle_marker(elsewhere), "other");
}

TEST_F(SelfUpdaterTest, MakingFailsBeforeAnyRequest) {
    struct Case {
        const char* name;
        ConfigRecord record;
        Result<fs::path> executable;
    };
    // A default ConfigRecord has no updater plugin entry at all.
    ConfigRecord without_settings;
    ConfigRecord plain_http = record();
    // The http scheme of the endpoint alone must make make() fail.
    plain_http.plugins["updater"]["endpoints"] = {"http://127.0.0.1:1/latest.json"};
    ConfigRecord no_endpoint = record();
    no_endpoint.plugins["updater"]["endpoints"] = json::array();
    const Case cases[] = {
        {"outside a bundle", record(), scratch_.root() / "apps/kelmora-desktop"},
        {"no executable path", record(), platform::fail("no /proc")},
        {"no updater settings", without_settings, executable()},
        {"an endpoint over plain http", plain_http, executable()},
        {"no endpoint", no_endpoint, executable()},
    };
    for (const auto& c : cases) {
        // Called without options or dirs; every case must fail at Stage::settings.
        auto updater = SelfUpdater::make(c.record, running(), c.executable);
        ASSERT_FALSE(updater) << c.name;
        EXPECT_EQ(updater.error().stage, Stage::settings) << c.name << ": " << updater.error().describe();
    }
    // No case reached the test server, so settings are rejected before any network request.
    EXPECT_TRUE(server_.requests().empty());
}

} // namespace
} // namespace platform::updater
