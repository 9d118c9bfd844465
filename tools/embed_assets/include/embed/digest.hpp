#pragma once
// Content-security hashes of embedded files. Build machine only.

#include <string>
#include <string_view>

namespace embed {

// Standard Base64 (with "=" padding) of the SHA-256 digest of `bytes`.
std::string sha256_base64(std::string_view bytes);

// The content-security source for `bytes`: "'sha256-" + digest + "'".
std::string sha256_source(std::string_view bytes);

} // namespace embed
