#pragma once
// The compiled-in asset table: files stored as brotli streams, and the
// content-security sources the server adds to the policy of its HTML pages.
// The table refers to compiled-in arrays and is never written, so every
// function here runs on any thread without locking.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::assets {

enum class CspKind { script, style };

// A source such as "'sha256-…'" that belongs to "script-src" or "style-src".
struct CspSource {
    CspKind kind;
    std::string_view source;

    friend bool operator==(const CspSource&, const CspSource&) = default;
};

struct EmbeddedFile {
    std::string_view path;                // "/" + the path below the frontend directory
    std::span<const std::uint8_t> stored; // one brotli stream
    std::size_t size;                     // bytes once decompressed
};

struct PageSources {
    std::string_view page; // asset path of an HTML page
    std::span<const CspSource> sources;
};

struct AssetTable {
    std::span<const EmbeddedFile> files;
    std::span<const CspSource> global_sources; // added to every HTML page
    std::span<const PageSources> page_sources; // added to one page alone
};

// The file's bytes, decompressed afresh on every call. Nothing when the path
// is not in the table or its stream does not decompress to its recorded size.
std::optional<std::string> get(const AssetTable& table, std::string_view asset_path);

// The global sources, then the page's own (none when it has no entry).
std::vector<CspSource> hashes(const AssetTable& table, std::string_view asset_path);

// Script sources are written "'sha256-" + standard Base64 of the digest + "'".
inline constexpr std::size_t sha256_source_length = 53;

} // namespace platform::assets
