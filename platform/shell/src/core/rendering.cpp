#include "core/rendering.hpp"

#include <algorithm>
#include <cctype>

namespace platform::shell::core {
namespace {

bool contains_word(std::string_view text, std::string_view word) {
    const auto lower = [](unsigned char c) { return char(std::tolower(c)); };
    return std::ranges::search(text, word, {}, lower, lower).size() == word.size();
}

} // namespace

bool software_renderer(std::string_view renderer) {
    // Mesa's software drivers, Google's SwiftShader and Microsoft's WARP-backed
    // layer (WSL), as their renderer strings and EGL device extensions name them.
    constexpr std::string_view names[] = {
        "llvmpipe", "softpipe",    "swrast",          "software rasterizer",
        "lavapipe", "swiftshader", "device_software", "d3d12 (microsoft basic render"};
    return std::ranges::any_of(names, [&](std::string_view name) { return contains_word(renderer, name); });
}

Compositing compositing_for(std::optional<bool> software) {
    return software.value_or(false) ? Compositing::off : Compositing::accelerated;
}

} // namespace platform::shell::core
