/*
 * Checks the asset table's lookups against a test::Table of two files: get returns a file's
 * original bytes only for its exact path, and only when the stored stream decompresses to exactly
 * its recorded size; hashes lists the global CSP sources before a page's own.
 */
#include "platform/assets/table.hpp"

#include <gtest/gtest.h>

#include "test_table.hpp"

using platform::assets::CspKind;
using platform::assets::CspSource;

namespace {

const CspSource script_hash{CspKind::script, "'sha256-AAAA'"};
const CspSource page_style{CspKind::style, "'sha256-BBBB'"};

test::Table two_files() {
    // The script's content has an embedded NUL, so the explicit count of 3 keeps the string from
    // ending at the zero byte.
    return test::Table({{"/index.html", "<p>hello</p>"}, {"/a/b.js", std::string("x\0y", 3)}}, {script_hash},
                       {{"/index.html", {page_style}}});
}

} // namespace

TEST(AssetGet, DecompressesTheStoredBytesByExactPath) {
    const auto t = two_files();
    EXPECT_EQ(get(t.view(), "/index.html"), "<p>hello</p>");
    EXPECT_EQ(get(t.view(), "/a/b.js"), std::string("x\0y", 3));
    // Each near miss differs from a stored path by a leading slash, case, a trailing slash or
    // space, being a prefix, or being empty, and finds nothing.
    for (const char* other : {"index.html", "/INDEX.HTML", "/index.html/", "/a", "/a/b.js ", ""})
        EXPECT_EQ(get(t.view(), other), std::nullopt) << other;
}

TEST(AssetGet, AStreamThatDoesNotDecompressToItsRecordedSizeIsMissing) {
    const auto good = two_files().stored("/index.html");
    struct Case {
        const char* what;
        std::vector<std::uint8_t> stream;
        std::size_t size;
    };
    auto truncated = good;
    truncated.resize(good.size() / 2);
    auto trailing = good;
    trailing.push_back(0x00);
    // The page is 12 bytes, so 11 and 13 pair a valid stream with a wrong recorded size.
    const std::vector<Case> cases{
        {"garbage", {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02}, 12},
        {"truncated", truncated, 12},
        {"bytes after the stream", trailing, 12},
        {"longer than recorded", good, 11},
        {"shorter than recorded", good, 13},
        {"empty", {}, 12},
    };
    for (const auto& c : cases) {
        auto t = two_files();
        t.store("/index.html", c.stream);
        t.record_size("/index.html", c.size);
        EXPECT_EQ(get(t.view(), "/index.html"), std::nullopt) << c.what;
        // The untouched script must still load, so damage to one entry stays confined to it.
        EXPECT_TRUE(get(t.view(), "/a/b.js")) << c.what;
    }
}

TEST(AssetHashes, GlobalSourcesComeFirstThenThePagesOwn) {
    const auto t = two_files();
    EXPECT_EQ(hashes(t.view(), "/index.html"), (std::vector<CspSource>{script_hash, page_style}));
    EXPECT_EQ(hashes(t.view(), "/other.html"), (std::vector<CspSource>{script_hash}));
}
