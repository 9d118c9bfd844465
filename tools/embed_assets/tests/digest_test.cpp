/*
 * Checks sha256_base64 against fixed known digests and that the quoted source is exactly the
 * length the asset table expects, then compresses empty, multibyte text, binary with NUL and large
 * inputs and reads each back through the asset table's get.
 */
#include "embed/compress.hpp"
#include "embed/digest.hpp"

#include <gtest/gtest.h>

#include "platform/assets/table.hpp"

TEST(Sha256Source, MatchesKnownDigests) {
    // FIPS 180-2 examples, written in standard Base64.
    EXPECT_EQ(embed::sha256_base64(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    EXPECT_EQ(embed::sha256_base64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    EXPECT_EQ(embed::sha256_base64("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE=");
    const auto source = embed::sha256_source("abc");
    EXPECT_EQ(source, "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    EXPECT_EQ(source.size(), platform::assets::sha256_source_length);
}

TEST(BrotliCompress, RoundTripsThroughTheAssetTable) {
    std::string big;
    for (int i = 0; i < 5000; ++i)
        big += "line " + std::to_string(i) + "\n";
    const std::vector<std::pair<std::string, embed::Content>> cases{
        {"", embed::Content::text},
        {"<p>Opening Kelmora Trading\xE2\x80\xA6</p>", embed::Content::text},
        {std::string("\0\x01\x02\xff", 4), embed::Content::binary},
        {big, embed::Content::text},
    };
    for (const auto& [bytes, content] : cases) {
        const auto stored = embed::brotli_compress(bytes, content);
        ASSERT_TRUE(stored);
        // The table holds one file with its stored bytes and original size, and no script sources
        // or pages.
        const platform::assets::EmbeddedFile file{"/f", *stored, bytes.size()};
        const platform::assets::AssetTable table{{&file, 1}, {}, {}};
        EXPECT_EQ(get(table, "/f"), bytes);
    }
}
