// Published and locally made minisign vectors: every signature minisign
// itself accepts is accepted, every one it refuses is refused.
#include "platform/updater/verify.hpp"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "minisign_tool.hpp"
#include "support/base64.hpp"

namespace fs = std::filesystem;
using kelmora::test::base64;
using kelmora_test::bytes_of;
using kelmora_test::read_file;

namespace {

const fs::path vectors = fs::path(KELMORA_TESTDATA_DIR) / "minisign";
// Any version works because `check` passes false for `require_signed_version`, so the vectors need
// no version field in their trusted comments.
const platform::Version any_version{0, 1, 2, {}, {}};

// Reads all three files raw and Base64-encodes the key and signature, the form `verify_signature`
// takes them in.
platform::updater::UpdateResult<void> check(const fs::path& pub, const fs::path& message, const fs::path& sig) {
    return platform::updater::verify_signature(bytes_of(read_file(message)), base64(read_file(pub)),
                                               base64(read_file(sig)), any_version, false);
}

} // namespace

TEST(VerifyVectors, GeneratedCasesAgreeWithMinisign) {
    const fs::path dir = vectors / "generated";
    auto doc = nlohmann::json::parse(read_file(dir / "vectors.json"));
    int checked = 0;
    for (const auto& c : doc.at("cases")) {
        // Both algorithms are accepted, so minisign's "-H" refusal of legacy
        // signatures does not apply here.
        if (c.at("require_prehashed").get<bool>()) continue;
        auto result =
            check(dir / c.at("public_key_file").get<std::string>(), dir / c.at("message_file").get<std::string>(),
                  dir / c.at("signature_file").get<std::string>());
        const bool valid = c.at("expected") == "valid";
        // `describe()` is only reached on failure; on success an empty string is streamed instead.
        EXPECT_EQ(result.has_value(), valid) << c.at("name") << ": " << (result ? "" : result.error().describe());
        if (!result) {
            EXPECT_EQ(result.error().stage, platform::updater::Stage::signature);
        }
        ++checked;
    }
    // A fixed count makes the test fail if cases are added, dropped or newly marked
    // `require_prehashed`, rather than silently checking fewer.
    EXPECT_EQ(checked, 17);
}

TEST(VerifyVectors, PublishedSignaturesOfBothKinds) {
    struct Case {
        const char* dir;
        const char* message;
        const char* signature;
    };
    const Case cases[] = {
        {"public/minio-selfupdate-legacy-Ed", "LICENSE", "test.minisig"},
        {"public/minio-selfupdate-prehashed-ED", "LICENSE", "LICENSE.minisig"},
        {"public/py-minisign-vectors", "test", "test.Ed.minisig"},
        {"public/py-minisign-vectors", "test", "test.ED.minisig"},
    };
    for (const auto& c : cases) {
        const fs::path dir = vectors / c.dir;
        // The vector directories name their public key either test.pub or minisign.pub.
        const fs::path pub = fs::exists(dir / "test.pub") ? dir / "test.pub" : dir / "minisign.pub";
        auto result = check(pub, dir / c.message, dir / c.signature);
        EXPECT_TRUE(result) << c.dir << "/" << c.signature << ": " << result.error().describe();
    }
}

TEST(VerifyVectors, APublishedSignatureDoesNotCoverAnotherMessage) {
    const fs::path dir = vectors / "public/minio-selfupdate-prehashed-ED";
    // A signature that is valid for LICENSE must be refused for another message under the same
    // key.
    EXPECT_FALSE(check(dir / "test.pub", vectors / "generated/hello.txt", dir / "LICENSE.minisig"));
}
