#pragma once
// Test helpers around the real `minisign` tool: a throw-away key pair and
// signatures made by the tool itself, in Base64 as the updater takes them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelmora_test {

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& bytes);
std::vector<std::uint8_t> bytes_of(const std::string& text);

struct MinisignKey {
    std::filesystem::path secret;
    std::filesystem::path public_key;

    // Makes an unencrypted key pair in `dir`.
    static MinisignKey generate(const std::filesystem::path& dir, const std::string& name);

    // Base64 of the public-key file, as the configuration carries it.
    std::string public_b64() const;

    // Base64 of the signature file minisign writes for `message`.
    enum class Kind { prehashed, legacy };
    std::string sign_b64(const std::filesystem::path& message, const std::string& trusted_comment,
                         Kind kind = Kind::prehashed) const;
};

} // namespace kelmora_test
