// The minisign public-key and signature readers. The published forms are
// Base64 of the files, so the input is read both as it stands and as the
// file's own bytes (encoded here first, which lets the fuzzer reach the
// readers' line and blob rules); Base64 decodes what it encodes.

#include <string>

#include <sodium.h>

#include "platform/updater/minisign.hpp"
#include "support.hpp"

namespace {

namespace minisign = platform::updater::minisign;

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back(); // the terminating NUL
    return out;
}

void read_both(std::string_view encoded) {
    (void)minisign::read_public_key(encoded);
    if (auto signature = minisign::read_signature(encoded))
        (void)minisign::signed_version_field(signature->trusted_comment);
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
    return 0;
}
