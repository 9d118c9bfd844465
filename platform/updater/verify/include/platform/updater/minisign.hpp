#pragma once
// The minisign public-key and signature texts, as published beside an update.
// Reading only; checking a signature is verify.hpp's job.
// Pure functions; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

// "Ed" signs the message itself; "ED" signs its BLAKE2b-512 digest.
enum class Algorithm { legacy, prehashed };

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    Algorithm algorithm = Algorithm::prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// `encoded` is standard Base64 (padding required) of the key file: a comment
// line, then Base64 of the 42 key bytes.
Result<PublicKey> read_public_key(std::string_view encoded);

// `encoded` is standard Base64 of the four-line signature file.
Result<Signature> read_signature(std::string_view encoded);

// Strict standard Base64 with padding; fails on anything else, whitespace
// included.
Result<std::string> decode_base64(std::string_view text);

// The text after "version:" in the first TAB-separated field of the trusted
// comment that begins with it; none when no field does.
std::optional<std::string_view> signed_version_field(std::string_view trusted_comment);

} // namespace platform::updater::minisign
