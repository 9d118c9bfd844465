// The install composed with the signature check, on packages signed by the
// real minisign tool: only a package that passes is ever unpacked.
#include "platform/updater/install.hpp"
#include "platform/updater/verify.hpp"

#include <gtest/gtest.h>

#include "minisign_tool.hpp"
#include "scripted_calls.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using kelmora_test::listing;
using kelmora_test::MinisignKey;
using platform::updater::Stage;

namespace {

// Sets up a scratch tree holding an old bundle under apps, a freshly generated minisign key, and
// the new package. The package is kept in memory and also written under keys so the tool can sign
// the file.
class SignedInstall : public testing::Test {
  protected:
    SignedInstall() : scratch_("signed") {
        for (auto dir : {"apps", "tmp", "keys"})
            fs::create_directory(scratch_ / dir);
        kelmora_test::make_bundle(bundle(), "old");
        maker_ = MinisignKey::generate(scratch_ / "keys", "maker");
        package_ = kelmora_test::bundle_package("new");
        // The signature always covers the bytes of this file. A case that alters the in-memory
        // package therefore pairs changed bytes with a signature over the original ones.
        kelmora_test::write_file(scratch_ / "keys/package.tar.gz", std::string(package_.begin(), package_.end()));
    }

    fs::path bundle() const { return scratch_ / "apps/Kelmora Trading.app"; }

    platform::updater::UpdateResult<void> install(const std::vector<std::uint8_t>& package,
                                                  const std::string& signature, const char* version) {
        const std::string pubkey = maker_.public_b64();
        // The version is dereferenced without a check, so callers pass only versions that parse.
        const auto manifest_version = *platform::Version::parse(version);
        // The check captures the key and signature by reference; it is only called within the
        // install call below, while they are still alive.
        auto check = [&](std::span<const std::uint8_t> bytes) {
            return platform::updater::verify_signature(bytes, pubkey, signature, manifest_version, true);
        };
        return platform::updater::install(
            package, bundle(), check, {.temp_dir = scratch_ / "tmp", .home_dir = scratch_ / "home", .calls = &calls_});
    }

    // Signs the package file on disk with the given key, embedding `comment` as the signed
    // comment.
    std::string sign(const MinisignKey& key, const std::string& comment) {
        return key.sign_b64(scratch_ / "keys/package.tar.gz", comment);
    }

    kelmora_test::Scratch scratch_;
    MinisignKey maker_;
    std::vector<std::uint8_t> package_;
    kelmora_test::ScriptedCalls calls_;
};

} // namespace

TEST_F(SignedInstall, AGoodSignatureInstalls) {
    // The signed comment carries a version equal to the manifest version "0.1.2", so the check
    // accepts the package.
    auto done = install(package_, sign(maker_, "timestamp:1\tversion:0.1.2"), "0.1.2");
    ASSERT_TRUE(done) << done.error().describe();
    EXPECT_EQ(kelmora_test::bundle_marker(bundle()), "new");
    // An empty tmp shows that every work folder was removed after the success.
    EXPECT_TRUE(listing(scratch_ / "tmp").empty());
}

TEST_F(SignedInstall, ARefusedSignatureTouchesNothing) {
    const auto other = MinisignKey::generate(scratch_ / "keys", "other");
    auto changed = package_;
    // Flips the lowest bit of the middle byte. The signature is still made over the unchanged
    // file, which stands for a package altered after download.
    changed[changed.size() / 2] ^= 1;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> package;
        std::string signature;
        const char* version;
    };
    // Each case differs from a good install in exactly one way: the key, the signed version, a
    // missing version, or the bytes.
    const Case cases[] = {
        {"another key", package_, sign(other, "version:0.1.2"), "0.1.2"},
        {"another version", package_, sign(maker_, "version:0.1.3"), "0.1.2"},
        {"no version", package_, sign(maker_, "timestamp:1"), "0.1.2"},
        {"changed after the download", changed, sign(maker_, "version:0.1.2"), "0.1.2"},
    };
    const auto before = listing(scratch_ / "apps");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto done = install(c.package, c.signature, c.version);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().stage, Stage::signature);
        // An empty log means no flush, exchange or rename happened, so the refusal came before
        // anything touched the disk.
        EXPECT_TRUE(calls_.log.empty());
        EXPECT_EQ(listing(scratch_ / "apps"), before);
        // Also checked on every case: no work folder was left in tmp.
        EXPECT_TRUE(listing(scratch_ / "tmp").empty());
    }
}
