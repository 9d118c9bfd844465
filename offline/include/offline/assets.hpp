#pragma once
// The offline page's four files, compressed and compiled in at build time,
// with the content-security hash of offline.js. Any thread.

#include "platform/assets/table.hpp"

namespace offline {

// Refers to the compiled-in arrays; copying it copies no file.
platform::assets::AssetTable asset_table();

} // namespace offline
