#pragma once
// Writes the C++ source of a compiled-in asset table. Build machine only.

#include <cstdint>
#include <string>
#include <vector>

namespace embed {

struct Asset {
    std::string path; // "/" + the path below the frontend directory
    std::vector<std::uint8_t> stored;
    std::size_t size = 0;
};

struct Table {
    std::vector<Asset> files;
    std::vector<std::string> script_sources; // global, in order
    std::vector<std::string> html_pages;     // each with no sources of its own
};

// A translation unit that defines `platform::assets::AssetTable <ns>::<function>()`.
std::string emit_table(const Table& table, const std::string& ns, const std::string& function);

} // namespace embed
