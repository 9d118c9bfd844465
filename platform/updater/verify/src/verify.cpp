/*
 * Checks a package in order, each failure reported as Stage::signature: parse key and signature,
 * match key ids, verify the Ed25519 signature over the package or its BLAKE2b-512 digest, verify
 * the global signature binding the trusted comment, and only then read the version from that
 * comment. The version is believed only because the global signature was checked before it is
 * read.
 */
#include "platform/updater/verify.hpp"

#include <vector>

#include <sodium.h>

#include "platform/updater/minisign.hpp"

namespace platform::updater {
namespace {

using minisign::Algorithm;

bool signed_by(const std::array<std::uint8_t, 64>& signature, std::span<const std::uint8_t> message,
               const std::array<std::uint8_t, 32>& key) {
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

UpdateResult<void> check_signed_version(std::string_view trusted_comment, const Version& version,
                                        bool require_signed_version) {
    auto field = minisign::signed_version_field(trusted_comment);
    if (!field) {
        if (require_signed_version) return fail(Stage::signature, "the signature names no version");
        return {};
    }
    std::string_view text = *field;
    // Any run of leading 'v's is dropped, so "vv0.1.2" parses as 0.1.2; the error text still
    // quotes the field as signed.
    while (text.starts_with('v'))
        text.remove_prefix(1);
    auto signed_version = Version::parse(text);
    if (!signed_version)
        return fail(Stage::signature, "the signed version \"" + std::string(*field) + "\" is not a version");
    // A comment "timestamp:1\tversion:0.1.3" checked against 0.1.2 fails here, so a package signed
    // for one release cannot pass as another.
    if (!signed_version->identical(version))
        return fail(Stage::signature, "the package was signed for version " + signed_version->to_string() + ", not " +
                                          version.to_string());
    return {};
}

} // namespace

UpdateResult<void> verify_signature(std::span<const std::uint8_t> package, std::string_view pubkey_b64,
                                    std::string_view signature_b64, const Version& version,
                                    bool require_signed_version) {
    // sodium_init is negative only on failure and returns 1 once already started, so calling it on
    // every check works.
    if (sodium_init() < 0) return fail(Stage::signature, "the cryptography library cannot start");
    auto key = minisign::read_public_key(pubkey_b64);
    if (!key) return fail(Stage::signature, key.error().message);
    auto sig = minisign::read_signature(signature_b64);
    if (!sig) return fail(Stage::signature, sig.error().message);
    // Compared before any cryptography, so a signature by another key gets its own message instead
    // of a mismatch.
    if (sig->key_id != key->key_id) return fail(Stage::signature, "the package was signed with another key");

    // crypto_generichash_BYTES_MAX is 64, giving the BLAKE2b-512 digest the prehashed form signs;
    // `message` views either the package or this digest, which outlives the signed_by call.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    std::span<const std::uint8_t> message = package;
    if (sig->algorithm == Algorithm::prehashed) {
        crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
        message = digest;
    }
    if (!signed_by(sig->signature, message, key->key))
        return fail(Stage::signature, "the package does not match its signature");

    // The global signature covers the 64 signature bytes followed by the trusted comment, so
    // altering the comment, its version field included, breaks it.
    std::vector<std::uint8_t> global(sig->signature.begin(), sig->signature.end());
    global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (!signed_by(sig->global_signature, global, key->key))
        return fail(Stage::signature, "the signature's trusted comment is not signed");

    return check_signed_version(sig->trusted_comment, version, require_signed_version);
}

} // namespace platform::updater
