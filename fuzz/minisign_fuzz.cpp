// The minisign public-key and signature readers and the signature check.
//
// The input is read as it stands and as the file's own bytes (Base64-encoded
// here first, as keys and signatures are published, which lets the fuzzer
// reach the readers' line and blob rules).
//
// Then it is signed here with libsodium, the way minisign signs: the input's
// first byte picks the key and the algorithm (legacy "Ed" signs the package,
// prehashed "ED" its BLAKE2b-512 digest), the next eight are the key id, the
// rest up to a line feed the trusted comment, and what follows the package.
// The global signature covers the signature followed by the trusted comment.
// Such a signature must verify, and one changed byte of the package, the
// trusted comment, the algorithm, the key id, the key or either signature must
// make it fail; which byte, the input's length and bytes choose.

#include <array>
#include <string>
#include <vector>

#include <sodium.h>

#include "platform/semver.hpp"
#include "platform/updater/minisign.hpp"
#include "platform/updater/verify.hpp"
#include "support.hpp"
#include "utf8_oracle.hpp"

namespace {

namespace minisign = platform::updater::minisign;
using Bytes = std::vector<std::uint8_t>;

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back(); // the terminating NUL
    return out;
}

std::string_view chars(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void read_both(std::string_view encoded) {
    (void)minisign::read_public_key(encoded);
    if (auto signature = minisign::read_signature(encoded))
        (void)minisign::signed_version_field(signature->trusted_comment);
}

struct KeyPair {
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
};

// Sixteen keys, each made once from a fixed seed.
const KeyPair& key_pair(unsigned which) {
    static const auto pairs = [] {
        fuzz::check(sodium_init() >= 0, "libsodium starts");
        std::array<KeyPair, 16> out;
        for (unsigned i = 0; i < out.size(); ++i) {
            std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
            seed.fill(static_cast<std::uint8_t>(0x5a ^ i));
            crypto_sign_seed_keypair(out[i].public_key.data(), out[i].secret_key.data(), seed.data());
        }
        return out;
    }();
    return pairs[which % pairs.size()];
}

// What minisign writes, as raw fields; encoded into the two files on demand.
struct Signed {
    Bytes package;
    std::array<std::uint8_t, 2> key_algorithm{'E', 'd'};
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, 8> signature_key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};

    std::string public_key_file() const {
        Bytes blob(key_algorithm.begin(), key_algorithm.end());
        blob.insert(blob.end(), key_id.begin(), key_id.end());
        blob.insert(blob.end(), key.begin(), key.end());
        return base64("untrusted comment: minisign public key\n" + base64(chars(blob)) + "\n");
    }
    std::string signature_file() const {
        Bytes blob(algorithm.begin(), algorithm.end());
        blob.insert(blob.end(), signature_key_id.begin(), signature_key_id.end());
        blob.insert(blob.end(), signature.begin(), signature.end());
        const Bytes global(global_signature.begin(), global_signature.end());
        return base64("untrusted comment: signature from minisign secret key\n" + base64(chars(blob)) +
                      "\ntrusted comment: " + trusted_comment + "\n" + base64(chars(global)) + "\n");
    }
    bool verifies() const {
        static const auto version = platform::Version::parse("1.2.3");
        return platform::updater::verify_signature(package, public_key_file(), signature_file(), *version, true)
            .has_value();
    }
};

// A trusted comment is one line of UTF-8; other bytes are replaced so that
// every input yields one.
std::string comment_line(std::string_view text) {
    std::string out(text);
    const bool text_ok = fuzz::scalar_count(out).has_value();
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\0' || (!text_ok && static_cast<unsigned char>(c) >= 0x80)) c = '?';
    return "version:1.2.3\tfile:" + out;
}

Signed sign(std::string_view input) {
    const unsigned choice = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
    if (!input.empty()) input.remove_prefix(1);
    const KeyPair& pair = key_pair(choice >> 1);
    Signed out;
    const bool prehashed = (choice & 1) != 0;
    out.algorithm = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    for (std::size_t i = 0; i < out.key_id.size() && !input.empty(); ++i, input.remove_prefix(1))
        out.key_id[i] = static_cast<std::uint8_t>(input[0]);
    out.signature_key_id = out.key_id;
    std::copy(pair.public_key.begin(), pair.public_key.end(), out.key.begin());
    const auto line_feed = input.find('\n');
    out.trusted_comment = comment_line(input.substr(0, line_feed));
    if (line_feed != std::string_view::npos) out.package.assign(input.begin() + line_feed + 1, input.end());

    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    const std::uint8_t* message = out.package.data();
    std::size_t message_size = out.package.size();
    if (prehashed) {
        crypto_generichash(digest.data(), digest.size(), out.package.data(), out.package.size(), nullptr, 0);
        message = digest.data();
        message_size = digest.size();
    }
    crypto_sign_detached(out.signature.data(), nullptr, message, message_size, pair.secret_key.data());
    Bytes global(out.signature.begin(), out.signature.end());
    global.insert(global.end(), out.trusted_comment.begin(), out.trusted_comment.end());
    crypto_sign_detached(out.global_signature.data(), nullptr, global.data(), global.size(), pair.secret_key.data());
    return out;
}

// Flips bits of the byte at `at` (taken modulo the size) of `bytes`.
template <typename Container> void flip(Container& bytes, std::size_t at, std::uint8_t mask) {
    if (bytes.empty()) return;
    auto& byte = bytes[at % bytes.size()];
    byte = static_cast<std::remove_reference_t<decltype(byte)>>(byte ^ mask);
}

void check_tampering(const Signed& good, std::string_view input) {
    const std::size_t at = input.size() * 7919 + (input.empty() ? 0 : static_cast<unsigned char>(input.back()));
    const auto mask = static_cast<std::uint8_t>(1u << (input.size() % 8));
    const auto fails = [&](auto&& change, const char* what) {
        Signed bad = good;
        change(bad);
        fuzz::check(!bad.verifies(), what);
    };
    if (!good.package.empty())
        fails([&](Signed& s) { flip(s.package, at, mask); }, "a changed package byte fails the check");
    fails([&](Signed& s) { flip(s.trusted_comment, at, mask); }, "a changed trusted comment byte fails the check");
    fails([&](Signed& s) { flip(s.algorithm, at, mask); }, "a changed algorithm byte fails the check");
    fails([&](Signed& s) { flip(s.key_id, at, mask); }, "a changed key id byte fails the check");
    fails([&](Signed& s) { flip(s.signature_key_id, at, mask); }, "a changed signature key id byte fails the check");
    fails([&](Signed& s) { flip(s.key, at, mask); }, "a changed key byte fails the check");
    fails([&](Signed& s) { flip(s.signature, at, mask); }, "a changed signature byte fails the check");
    fails([&](Signed& s) { flip(s.global_signature, at, mask); }, "a changed global signature byte fails the check");
    fails([&](Signed& s) { s.trusted_comment = "version:1.2.4"; }, "another trusted comment fails the check");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    read_both(input);
    const std::string encoded = base64(input);
    auto decoded = minisign::decode_base64(encoded);
    fuzz::check(decoded.has_value() && *decoded == input, "Base64 decodes what it encodes");
    read_both(encoded);
    (void)minisign::signed_version_field(input);

    const Signed good = sign(input);
    fuzz::check(good.verifies(), "a signature made as minisign makes it verifies");
    check_tampering(good, input);
    return 0;
}
