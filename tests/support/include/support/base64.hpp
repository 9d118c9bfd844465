#pragma once
// Base64 (the standard alphabet, padded) for handing bytes to what takes
// them as text: signatures and keys to the updater, bodies to the test server.
//
// Threads: any.

#include <string>
#include <string_view>

namespace kelmora::test {

std::string base64(std::string_view bytes);

} // namespace kelmora::test
