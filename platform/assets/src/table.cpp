#include "platform/assets/table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace platform::assets {
namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

// Accepts only a stream that ends exactly at the end of the stored bytes and
// yields exactly the recorded size: anything else is a damaged table.
std::optional<std::string> decompress(std::span<const std::uint8_t> stored, std::size_t size) {
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;
    std::string out(size, '\0');
    std::size_t in_left = stored.size();
    const std::uint8_t* in = stored.data();
    std::size_t out_left = out.size();
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &in_left, &in, &out_left, &next_out, nullptr);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0 || out_left != 0) return std::nullopt;
    return out;
}

} // namespace

std::optional<std::string> get(const AssetTable& table, std::string_view asset_path) {
    // Four files: a plain scan is as fast as any map would be.
    const auto it = std::ranges::find(table.files, asset_path, &EmbeddedFile::path);
    if (it == table.files.end()) return std::nullopt;
    return decompress(it->stored, it->size);
}

std::vector<CspSource> hashes(const AssetTable& table, std::string_view asset_path) {
    std::vector<CspSource> out(table.global_sources.begin(), table.global_sources.end());
    const auto page = std::ranges::find(table.page_sources, asset_path, &PageSources::page);
    if (page != table.page_sources.end()) out.insert(out.end(), page->sources.begin(), page->sources.end());
    return out;
}

} // namespace platform::assets
