/*
 * Parses minisign key and signature files that arrive as Base64 of the whole file text.
 * decode_text undoes that outer Base64 and requires UTF-8, split_lines breaks the text into lines,
 * and decode_blob decodes one line to a fixed byte count whose fixed offsets hold the algorithm
 * tag, the 8-byte key id and the key or signature bytes. Nothing is verified here; verify.cpp
 * takes the parsed structs and does the cryptography.
 */
#include "platform/updater/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sodium.h>

#include "platform/utf8.hpp"

namespace platform::updater::minisign {
namespace {

// read_signature requires the third line to start with exactly this text, blank included, so
// "trusted comment:t" is refused; only what follows is kept as the trusted comment.
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Lines split at "\n", with a "\r" just before it dropped; the last line
// needs no line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // Empty input gives no lines, and a final line feed adds no empty line: "a\nb\n" gives two
    // lines, while "a\n\nb" gives three with an empty middle one.
    while (!text.empty()) {
        auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // Only one CR right before the LF is dropped; any other CR, including one ending a last
        // line that has no LF, stays in the line.
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

// `what` only names the input in the error text; the UTF-8 check runs on the whole file before any
// line is looked at.
Result<std::string> decode_text(std::string_view encoded, std::string_view what) {
    auto text = decode_base64(encoded);
    if (!text) return fail(std::string(what) + " is not valid Base64");
    if (!is_utf8(*text)) return fail(std::string(what) + " is not UTF-8 text");
    return text;
}

// Base64 that must decode to exactly `size` bytes beginning with "Ed" or "ED".
Result<std::string> decode_blob(std::string_view line, std::size_t size, std::string_view what) {
    auto bytes = decode_base64(line);
    // A failed decode and a wrong length give the same message; the length check is what lets
    // known_algorithm and copy_bytes use fixed offsets without bounds checks.
    if (!bytes || bytes->size() != size) return fail(std::string(what) + " is malformed");
    return bytes;
}

// Called only on blobs already checked to be 42 or 74 bytes, so both indexes exist.
bool known_algorithm(std::string_view bytes) {
    return bytes[0] == 'E' && (bytes[1] == 'd' || bytes[1] == 'D');
}

// Copies exactly N bytes, so `from` must hold at least N; the substr offsets and fixed blob sizes
// give that.
template <std::size_t N> void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view from) {
    std::memcpy(out.data(), from.data(), N);
}

} // namespace

Result<std::string> decode_base64(std::string_view text) {
    // Room for three bytes per four characters plus slack: "aGk=" gets 6 bytes, and `len` reports
    // the 2 actually written.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    // Without an end pointer libsodium refuses input it does not consume in
    // full, and the original variant insists on padding.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return fail("not valid Base64");
    out.resize(len);
    return out;
}

Result<PublicKey> read_public_key(std::string_view encoded) {
    auto text = decode_text(encoded, "the update public key");
    if (!text) return std::unexpected(text.error());
    auto lines = split_lines(*text);
    if (lines.size() < 2) return fail("the update public key has fewer than two lines");
    // 42 bytes: two algorithm bytes, the 8-byte key id at offset 2, the 32-byte Ed25519 key at
    // offset 10.
    auto bytes = decode_blob(lines[1], 42, "the update public key");
    if (!bytes) return std::unexpected(bytes.error());
    if (!known_algorithm(*bytes)) return fail("the update public key is not an Ed25519 minisign key");
    PublicKey key;
    copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

Result<Signature> read_signature(std::string_view encoded) {
    auto text = decode_text(encoded, "the update signature");
    if (!text) return std::unexpected(text.error());
    auto lines = split_lines(*text);
    if (lines.size() < 4) return fail("the update signature has fewer than four lines");
    // 74 bytes: two algorithm bytes, the key id at offset 2, the 64-byte signature at offset 10;
    // lines after the fourth are ignored.
    auto bytes = decode_blob(lines[1], 74, "the update signature");
    if (!bytes) return std::unexpected(bytes.error());
    if (!known_algorithm(*bytes)) return fail("the update signature uses an unknown algorithm");
    if (!lines[2].starts_with(trusted_prefix)) return fail("the update signature has no trusted comment");
    auto global = decode_blob(lines[3], 64, "the update signature's global signature");
    if (!global) return std::unexpected(global.error());

    Signature sig;
    // 'D' marks the prehashed form and 'd' the legacy one; known_algorithm has already ruled out
    // any other second byte.
    sig.algorithm = (*bytes)[1] == 'D' ? Algorithm::prehashed : Algorithm::legacy;
    copy_bytes(sig.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(sig.signature, std::string_view(*bytes).substr(10, 64));
    // Copied out because `lines` views `text`, which is destroyed when this function returns.
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    copy_bytes(sig.global_signature, *global);
    return sig;
}

std::optional<std::string_view> signed_version_field(std::string_view trusted_comment) {
    constexpr std::string_view prefix = "version:";
    // Takes the first TAB-separated field starting with "version:", case-sensitively, so
    // "timestamp:1\tversion:v0.1.2\tversion:9.9.9" gives "v0.1.2"; the result views the caller's
    // string, which must outlive it.
    while (true) {
        auto tab = trusted_comment.find('\t');
        std::string_view field = trusted_comment.substr(0, tab);
        if (field.starts_with(prefix)) return field.substr(prefix.size());
        if (tab == std::string_view::npos) return std::nullopt;
        trusted_comment.remove_prefix(tab + 1);
    }
}

} // namespace platform::updater::minisign
