/*
 * Wraps the `minisign` command line for tests. `generate` writes a fresh key pair into a
 * directory, `sign_b64` signs a file with the secret key, and `public_b64` reads back the public
 * key, each returning the file's bytes as Base64. `read_file`, `write_file` and `bytes_of` move
 * raw bytes between files, strings and the byte vectors the verifier takes. A nonzero exit from
 * minisign, or a file that cannot be read or written, throws `std::runtime_error`.
 */
#include "minisign_tool.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/base64.hpp"
#include "support/process.hpp"

namespace kelmora_test {

using kelmora::test::base64;
using kelmora::test::run;

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    // The stream state is checked after the write, so a failed open and a failed write both throw.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

MinisignKey MinisignKey::generate(const std::filesystem::path& dir, const std::string& name) {
    MinisignKey key{dir / (name + ".key"), dir / (name + ".pub")};
    // "-W" leaves the secret key without a password, so later signing never prompts; "-f"
    // overwrites a pair of the same name.
    if (run({"minisign", "-G", "-f", "-W", "-p", key.public_key.string(), "-s", key.secret.string()}) != 0)
        throw std::runtime_error("minisign -G failed");
    return key;
}

std::string MinisignKey::public_b64() const {
    return base64(read_file(public_key));
}

std::string MinisignKey::sign_b64(const std::filesystem::path& message, const std::string& trusted_comment,
                                  Kind kind) const {
    // The signature lands beside the message, so each call on the same file overwrites the
    // previous signature before reading it back.
    const auto sig = message.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S", "-s", secret.string(), "-m", message.string(),
                                  "-x",       sig,  "-t", trusted_comment};
    // "-l" asks for a legacy signature; without it minisign writes its default kind.
    if (kind == Kind::legacy) argv.push_back("-l");
    if (run(argv) != 0) throw std::runtime_error("minisign -S failed");
    return base64(read_file(sig));
}

} // namespace kelmora_test
