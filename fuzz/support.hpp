#pragma once
// What every fuzz target shares: the input as text, and the property check
// that turns a broken promise into a finding (libFuzzer records the input
// on abort).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Stops the run with `what` when a property does not hold.
inline void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

// `input` split at every `separator`, at most `count` fields; the last field
// keeps the rest, separators included.
inline std::vector<std::string_view> fields(std::string_view input, char separator, std::size_t count) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        const auto at = input.find(separator);
        if (at == std::string_view::npos) break;
        out.push_back(input.substr(0, at));
        input.remove_prefix(at + 1);
    }
    out.push_back(input);
    return out;
}

// Where the targets that write files make their private folders: a memory
// file system when there is one, as the disk's journal would otherwise take
// most of each run's time.
inline std::filesystem::path scratch_folder() {
    static const std::filesystem::path folder = [] {
        std::error_code error;
        const std::filesystem::path memory = "/dev/shm";
        if (std::filesystem::is_directory(memory, error) && ::access(memory.c_str(), W_OK | X_OK) == 0) return memory;
        return std::filesystem::temp_directory_path();
    }();
    return folder;
}

} // namespace fuzz
