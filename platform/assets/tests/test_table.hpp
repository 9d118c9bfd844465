/*
 * Builds an AssetTable for tests. The constructor brotli-compresses each file and keeps paths,
 * streams and page source lists in deques; files_ and pages_ hold the entries that view() hands to
 * the lookup functions. A test can then replace one file's stream with store or change its
 * recorded size with record_size to damage a single entry. stored returns the stream currently
 * kept for a path.
 */
#pragma once
// An asset table made at test time: files compressed with the brotli encoder,
// laid out the way the build lays out the compiled-in table.

#include <brotli/encode.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/assets/table.hpp"

namespace test {

inline std::vector<std::uint8_t> brotli(const std::string& bytes) {
    // The buffer is sized at the encoder's worst-case bound plus slack. BrotliEncoderCompress
    // reads size as the buffer's capacity and writes back the compressed length.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
    std::size_t size = out.size();
    const bool ok =
        BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                              reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data());
    // On failure the result is empty rather than partial output.
    out.resize(ok ? size : 0);
    return out;
}

struct File {
    std::string path;
    std::string content;
};

struct Page {
    std::string path;
    std::vector<platform::assets::CspSource> sources;
};

class Table {
  public:
    Table(std::vector<File> files, std::vector<platform::assets::CspSource> global, std::vector<Page> pages = {})
        : global_(std::move(global)) {
        for (auto& f : files) {
            paths_.push_back(std::move(f.path));
            stored_.push_back(brotli(f.content));
            // The recorded size is the uncompressed length, for example 12 for "<p>hello</p>".
            // Path and stream are taken from the deques' backs after pushing, so the entry uses
            // the stored copies.
            files_.push_back({paths_.back(), stored_.back(), f.content.size()});
        }
        for (auto& p : pages) {
            paths_.push_back(std::move(p.path));
            page_lists_.push_back(std::move(p.sources));
            pages_.push_back({paths_.back(), page_lists_.back()});
        }
    }

    platform::assets::AssetTable view() const { return {files_, global_, pages_}; }

    // Replaces a file's stored stream, keeping its recorded size.
    void store(std::string_view path, std::vector<std::uint8_t> stream) {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (files_[i].path != path) continue;
            stored_[i] = std::move(stream);
            // Reassigned after the move so the entry that view() returns reflects the new stream.
            // Every entry with this path is changed.
            files_[i].stored = stored_[i];
        }
    }
    void record_size(std::string_view path, std::size_t size) {
        for (auto& f : files_)
            if (f.path == path) f.size = size;
    }
    // Returns a copy, so a test can truncate or extend it and hand it back to store; an unknown
    // path gives an empty vector.
    std::vector<std::uint8_t> stored(std::string_view path) const {
        for (std::size_t i = 0; i < files_.size(); ++i)
            if (files_[i].path == path) return stored_[i];
        return {};
    }

  private:
    std::deque<std::string> paths_; // deque: views into it stay valid as it grows
    std::deque<std::vector<std::uint8_t>> stored_;
    std::deque<std::vector<platform::assets::CspSource>> page_lists_;
    std::vector<platform::assets::EmbeddedFile> files_;
    std::vector<platform::assets::CspSource> global_;
    std::vector<platform::assets::PageSources> pages_;
};

} // namespace test
