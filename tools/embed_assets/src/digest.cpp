/*
 * Hashes bytes with OpenSSL's one-shot EVP_Digest using SHA-256 and encodes the digest with
 * EVP_EncodeBlock; sha256_source wraps that Base64 text in the quoted form a content-security
 * policy uses.
 */
#include "embed/digest.hpp"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace embed {

std::string sha256_base64(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    // The buffer fits four characters per three digest bytes plus the NUL EVP_EncodeBlock writes;
    // a 32-byte SHA-256 digest gives 44 characters.
    std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> text{};
    const int length = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest_size));
    return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length));
}

std::string sha256_source(std::string_view bytes) {
    return "'sha256-" + sha256_base64(bytes) + "'";
}

} // namespace embed
