// Signatures made on the spot by the real minisign tool, with the signed
// version field in its trusted comment.
#include "platform/updater/minisign.hpp"
#include "platform/updater/verify.hpp"

#include <filesystem>

#include <unistd.h>

#include <gtest/gtest.h>

#include "minisign_tool.hpp"
#include "support/base64.hpp"

namespace fs = std::filesystem;
using kelmora_test::bytes_of;
using kelmora_test::MinisignKey;
using platform::updater::Stage;

namespace {

// One directory, two key pairs and one package file are made once per suite and shared by every
// test; the process id in the directory name keeps concurrent test processes apart.
class VerifyWithMinisign : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = fs::path(testing::TempDir()) / ("verify-minisign-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // `key_` signs in every test; `other_` only makes signatures that `key_`'s public key must
        // refuse.
        key_ = MinisignKey::generate(dir_, "maker");
        other_ = MinisignKey::generate(dir_, "other");
        kelmora_test::write_file(dir_ / "package.tar.gz", package_);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // The parse result is dereferenced unchecked, so only version text that parses may be passed.
    static platform::Version version(const char* text) { return *platform::Version::parse(text); }

    static inline fs::path dir_;
    static inline MinisignKey key_, other_;
    // The explicit length keeps the bytes after the embedded NUL, which the plain C-string
    // constructor would stop at, so the package is binary data followed by 5000 'p' bytes.
    static inline const std::string package_ =
        std::string("\x1f\x8b package bytes \0\xff", 20) + std::string(5000, 'p');
};

} // namespace

TEST_F(VerifyWithMinisign, SignedVersionTable) {
    struct Case {
        std::string trusted_comment;
        const char* manifest_version; // as the manifest gives it, leading "v"s already gone
        bool require_signed_version;
        bool accepted;
    };
    // The rows pin the rules: leading "v"s on the signed version are dropped ("vv0.1.2" matches
    // 0.1.2), "Version:" and "version: 0.1.2" are refused, build metadata must match exactly, and
    // with `require_signed_version` false a missing field passes but an unreadable one still
    // fails.
    const Case cases[] = {
        {"timestamp:1700000000\tversion:0.1.2\tfile:k.tar.gz", "0.1.2", true, true},
        {"version:v0.1.2", "0.1.2", true, true},
        {"version:vv0.1.2", "0.1.2", true, true},
        {"timestamp:1\tversion:0.1.3", "0.1.2", true, false},
        {"timestamp:1\tfile:k.tar.gz", "0.1.2", true, false},
        {"timestamp:1\tfile:k.tar.gz", "0.1.2", false, true},
        {"Version:0.1.2", "0.1.2", true, false},
        {"version:build-42", "0.1.2", true, false},
        {"version:build-42", "0.1.2", false, false}, // a field that is there must read
        {"version:0.1.2+build.5", "0.1.2", true, false},
        {"version:0.1.2+build.5", "0.1.2+build.5", true, true},
        {"version:0.1.2-beta.1", "0.1.2", true, false},
        {"version:0.1.2\tversion:0.1.3", "0.1.2", true, true}, // later fields are not looked at
        {"version: 0.1.2", "0.1.2", true, false},
    };
    for (const auto& c : cases) {
        // Each row re-signs with its own trusted comment, overwriting package.tar.gz.minisig
        // before it is read back.
        auto sig = key_.sign_b64(dir_ / "package.tar.gz", c.trusted_comment);
        auto result = platform::updater::verify_signature(bytes_of(package_), key_.public_b64(), sig,
                                                          version(c.manifest_version), c.require_signed_version);
        EXPECT_EQ(result.has_value(), c.accepted) << c.trusted_comment;
        if (!result) {
            // Every refusal in the table must come from the signature stage.
            EXPECT_EQ(result.error().stage, Stage::signature);
        }
    }
}

TEST_F(VerifyWithMinisign, BothAlgorithmsAreAccepted) {
    for (auto kind : {MinisignKey::Kind::prehashed, MinisignKey::Kind::legacy}) {
        auto sig = key_.sign_b64(dir_ / "package.tar.gz", "version:0.1.2", kind);
        auto result =
            platform::updater::verify_signature(bytes_of(package_), key_.public_b64(), sig, version("0.1.2"), true);
        // The message after `<<` is only evaluated when the check fails, so `error()` is never
        // called on a success.
        EXPECT_TRUE(result) << result.error().describe();
    }
}

TEST_F(VerifyWithMinisign, RefusesAnotherKeyAndAnotherPackage) {
    for (auto kind : {MinisignKey::Kind::prehashed, MinisignKey::Kind::legacy}) {
        auto sig = other_.sign_b64(dir_ / "package.tar.gz", "version:0.1.2", kind);
        auto result =
            platform::updater::verify_signature(bytes_of(package_), key_.public_b64(), sig, version("0.1.2"), true);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "the package was signed with another key");

        // A valid signature from the right key, checked against altered bytes, isolates the
        // content check from the key check above.
        auto good = key_.sign_b64(dir_ / "package.tar.gz", "version:0.1.2", kind);
        auto changed = package_;
        // Flipping the low bit of the last byte changes one byte in 5020, which must already break
        // the signature.
        changed.back() ^= 1;
        auto tampered =
            platform::updater::verify_signature(bytes_of(changed), key_.public_b64(), good, version("0.1.2"), true);
        ASSERT_FALSE(tampered);
        EXPECT_EQ(tampered.error().message, "the package does not match its signature");
    }
}

TEST_F(VerifyWithMinisign, RefusesAnEditedTrustedComment) {
    // The decoded signature file is text that holds the trusted comment in the clear.
    auto text = *platform::updater::minisign::decode_base64(key_.sign_b64(dir_ / "package.tar.gz", "version:0.1.2"));
    auto at = text.find("version:0.1.2");
    ASSERT_NE(at, std::string::npos);
    // 13 is the length of "version:0.1.2", so exactly that field becomes one that agrees with the
    // manifest version passed below; only the signature over the trusted comment can catch it.
    text.replace(at, 13, "version:0.1.3");
    auto result = platform::updater::verify_signature(bytes_of(package_), key_.public_b64(),
                                                      kelmora::test::base64(text), version("0.1.3"), true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "the signature's trusted comment is not signed");
}
