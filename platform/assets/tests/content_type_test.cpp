/*
 * Checks content_type over path and body pairs. A known ending decides regardless of case or of
 * earlier dots, and any other ending falls back to sniffing the leading bytes. A known ending wins
 * even over bytes that look binary.
 */
#include "platform/assets/content_type.hpp"

#include <gtest/gtest.h>

using platform::assets::content_type;
using namespace std::string_literals;

TEST(ContentType, FollowsTheRequestedPathsEndingThenTheLeadingBytes) {
    const std::string html = "<!doctype html>";
    // The s suffix keeps the embedded NUL bytes, which a plain literal would cut off.
    const std::string png = "\x89PNG\r\n\x1a\n\0\0"s;
    struct Case {
        std::string path, body, want;
    };
    // "icon.bin" and "font.x" have unknown endings, so their bodies decide; "img.x" has the
    // RIFF/WEBP layout with "WEBP" at byte 8.
    const std::vector<Case> cases{
        {"index.html", html, "text/html"},
        {"offline.js", html, "text/javascript"},
        {"offline.css", html, "text/css"},
        {"logo.svg", html, "image/svg+xml"},
        {"LOGO.SVG", html, "image/svg+xml"},
        {"dir.v2/app.Js", html, "text/javascript"},
        {"offline", html, "text/html"},
        {"missing.txt", html, "text/html"},
        {"", html, "text/html"},
        {"picture", png, "image/png"},
        {"picture.png", png, "image/png"},
        {"icon.bin", "\0\0\x01\0"s, "image/x-icon"},
        {"font.x", "wOF2....", "font/woff2"},
        {"img.x", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
        {"index.html", png, "text/html"}, // a known ending wins over the bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(content_type(c.path, c.body), c.want) << c.path;
}
