/*
 * Picks the Content-Type of an asset answer. The lower-cased text after the requested path's last
 * dot selects one of four text types. Any other ending falls back to sniffing the body's leading
 * bytes against a fixed table, and a body that matches nothing is treated as text/html.
 */
#include "platform/assets/content_type.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace platform::assets {
namespace {

struct Magic {
    std::string_view prefix;
    std::string_view type;
};

using namespace std::string_view_literals;

// Checked in table order with starts_with, so a body shorter than a prefix never matches it. The
// wasm prefix is split into two literals so that the hex escape ends before "asm".
constexpr std::array magics{
    Magic{"\x89PNG\r\n\x1a\n"sv, "image/png"sv},
    Magic{"\xFF\xD8\xFF"sv, "image/jpeg"sv},
    Magic{"GIF87a"sv, "image/gif"sv},
    Magic{"GIF89a"sv, "image/gif"sv},
    Magic{"\x00\x00\x01\x00"sv, "image/x-icon"sv},
    Magic{"%PDF-"sv, "application/pdf"sv},
    Magic{"\x00"
          "asm"sv,
          "application/wasm"sv},
    Magic{"wOF2"sv, "font/woff2"sv},
    Magic{"wOFF"sv, "font/woff"sv},
    Magic{"PK\x03\x04"sv, "application/zip"sv},
    Magic{"\x1F\x8B"sv, "application/gzip"sv},
};

std::string_view sniff(std::string_view body) {
    // WebP is tested apart from the table because its four bytes after "RIFF" vary; the 12-byte
    // minimum keeps substr(8, 4) inside the body.
    if (body.size() >= 12 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP") return "image/webp";
    for (const auto& m : magics)
        if (body.starts_with(m.prefix)) return m.type;
    return "text/html";
}

} // namespace

std::string_view content_type(std::string_view requested_path, std::string_view body) {
    const auto dot = requested_path.rfind('.');
    // The ending runs from the last dot to the end even across "/", so "dir.v2/app.Js" gives "js".
    // A path with no dot uses itself whole, so "offline" becomes the ending "offline" and is
    // sniffed.
    std::string ending(dot == std::string_view::npos ? requested_path : requested_path.substr(dot + 1));
    std::ranges::transform(ending, ending.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (ending == "html") return "text/html";
    if (ending == "js") return "text/javascript";
    if (ending == "css") return "text/css";
    if (ending == "svg") return "image/svg+xml";
    return sniff(body);
}

} // namespace platform::assets
