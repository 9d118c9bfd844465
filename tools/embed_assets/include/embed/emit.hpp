#pragma once
// Writes the C++ source of a compiled-in asset table, or of plain text
// constants. Build machine only.

#include <cstdint>
#include <optional>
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

struct Text {
    std::string name; // of the constant
    std::string bytes;
};

// A translation unit that defines `const std::string_view <ns>::<name>` for
// each text, holding its bytes exactly (written as byte values, so nothing in
// the text can end a literal early).
std::string emit_texts(const std::vector<Text>& texts, const std::string& ns);

// The constant's name for a file name: "invoke_main.js" gives
// "invoke_main_js". Nothing when the name cannot make an identifier.
std::optional<std::string> constant_name(const std::string& file_name);

} // namespace embed
