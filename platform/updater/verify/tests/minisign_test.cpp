// Reading the key and signature texts: the shapes that are refused, and the
// few liberties (CRLF, extra lines) that are allowed.
#include "platform/updater/minisign.hpp"

#include <gtest/gtest.h>

#include "minisign_tool.hpp"
#include "support/base64.hpp"

namespace ms = platform::updater::minisign;
using kelmora::test::base64;

namespace {

// 42 key bytes: "Ed", key id 1..8, 32 key bytes.
std::string key_bytes(char second = 'd') {
    std::string b = {'E', second};
    for (int i = 1; i <= 8; ++i)
        b += static_cast<char>(i);
    // 32 bytes of 0x42, so key[0] reads back as 0x42.
    b += std::string(32, '\x42');
    return b;
}

// "E" plus `second`, key id 1..8, then `size - 10` bytes of 0x17; 74 is the valid length, and 73
// or 75 build malformed cases.
std::string sig_bytes(char second = 'D', std::size_t size = 74) {
    std::string b = {'E', second};
    for (int i = 1; i <= 8; ++i)
        b += static_cast<char>(i);
    b += std::string(size - 10, '\x17');
    return b;
}

// Four lines with `eol` after each, the last included; the first line is an untrusted comment the
// reader ignores.
std::string signature_text(const std::string& line2, const std::string& line3, const std::string& line4,
                           const std::string& eol = "\n") {
    return "untrusted comment: x" + eol + line2 + eol + line3 + eol + line4 + eol;
}

// Base64 of 64 bytes of 0x33, the only length the global signature line accepts.
const std::string good_global = base64(std::string(64, '\x33'));

} // namespace

TEST(MinisignBase64, IsStrictStandardBase64WithPadding) {
    struct Case {
        std::string text;
        std::optional<std::string> decoded;
    };
    // The empty text is valid Base64 and decodes to an empty string.
    const Case cases[] = {
        {"aGk=", "hi"},
        {"aGk", std::nullopt},   // padding required
        {"aG k=", std::nullopt}, // no whitespace
        {"aGk=\n", std::nullopt},
        {"aGk_", std::nullopt}, // URL-safe alphabet is not standard
        {"+/8=", std::string("\xfb\xff")},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto got = ms::decode_base64(c.text);
        EXPECT_EQ(got.has_value(), c.decoded.has_value()) << c.text;
        if (got && c.decoded) {
            EXPECT_EQ(*got, *c.decoded) << c.text;
        }
    }
}

TEST(MinisignPublicKey, ReadsKeyIdAndKey) {
    // Base64 twice: the key line is Base64 of the 42 bytes, and the whole file text is Base64
    // again, as read_public_key expects.
    auto key = ms::read_public_key(base64("untrusted comment: anything\n" + base64(key_bytes()) + "\n"));
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(key->key_id, (ms::KeyId{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(key->key[0], 0x42);
}

TEST(MinisignPublicKey, RefusesMalformedKeys) {
    const std::string cases[] = {
        "not base64!",
        base64("only one line\n"),
        base64("c\n" + base64(key_bytes().substr(0, 41)) + "\n"),    // 41 bytes
        base64("c\n" + base64(key_bytes() + "x") + "\n"),            // 43 bytes
        base64("c\n" + base64("Xd" + key_bytes().substr(2)) + "\n"), // unknown algorithm
        base64("c\n" + base64(key_bytes('x')) + "\n"),
        base64("c\xff\n" + base64(key_bytes()) + "\n"), // not UTF-8
        base64("c\n " + base64(key_bytes()) + "\n"),    // stray blank
    };
    // Each case breaks one rule: outer Base64, line count, blob length, algorithm tag, UTF-8, or
    // strict Base64 of the key line.
    for (const auto& c : cases)
        EXPECT_FALSE(ms::read_public_key(c)) << c;
    // "ED" is accepted too, and the key line needs no trailing line feed.
    EXPECT_TRUE(ms::read_public_key(base64("c\n" + base64(key_bytes('D')))));
}

TEST(MinisignSignature, ReadsFourLinesWithCrlfAndIgnoresTheRest) {
    // Runs once with LF and once with CRLF; the extra lines after the fourth must be ignored in
    // both.
    for (const std::string eol : {"\n", "\r\n"}) {
        auto text = signature_text(base64(sig_bytes()), "trusted comment: a\tversion:1.0.0", good_global, eol);
        auto sig = ms::read_signature(base64(text + "more" + eol + "lines"));
        ASSERT_TRUE(sig) << sig.error().message;
        EXPECT_EQ(sig->algorithm, ms::Algorithm::prehashed);
        EXPECT_EQ(sig->key_id, (ms::KeyId{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(sig->trusted_comment, "a\tversion:1.0.0");
        EXPECT_EQ(sig->global_signature[0], 0x33);
    }
    // A lowercase 'd' reads as legacy; "trusted comment: " with nothing after it gives an empty
    // comment, and the last line needs no line feed.
    auto legacy = ms::read_signature(base64("c\n" + base64(sig_bytes('d')) + "\ntrusted comment: \n" + good_global));
    ASSERT_TRUE(legacy) << legacy.error().message;
    EXPECT_EQ(legacy->algorithm, ms::Algorithm::legacy);
    EXPECT_EQ(legacy->trusted_comment, "");
}

TEST(MinisignSignature, RefusesMalformedSignatures) {
    const std::string line2 = base64(sig_bytes()), line3 = "trusted comment: t";
    // "trusted comment:t" lacks the blank the prefix requires, and 63 or 65 bytes miss the 64 the
    // global line needs; in the last case the extra CR also stays on the Base64 line, which then
    // fails strict decoding.
    const std::string cases[] = {
        "@@@@",
        base64("c\n" + line2 + "\n" + line3 + "\n"), // three lines
        base64(signature_text(base64(sig_bytes('D', 73)), line3, good_global)),
        base64(signature_text(base64(sig_bytes('D', 75)), line3, good_global)),
        base64(signature_text(base64(sig_bytes('x')), line3, good_global)),
        base64(signature_text(line2, "Trusted comment: t", good_global)),
        base64(signature_text(line2, "trusted comment:t", good_global)),
        base64(signature_text(line2, line3, base64(std::string(63, 'g')))),
        base64(signature_text(line2, line3, base64(std::string(65, 'g')))),
        base64(signature_text(line2, "trusted comment: \xc3\x28", good_global)), // not UTF-8
        base64(signature_text(line2, line3 + "\r", good_global, "\r\r\n")),      // a lone CR stays
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ms::read_signature(c)) << c;
}

TEST(MinisignSignedVersion, FirstFieldThatBeginsWithVersion) {
    struct Case {
        std::string comment;
        std::optional<std::string> field;
    };
    // Fields split only at TAB and must start with "version:" exactly; the first match wins even
    // when it is no version, as "build-42" shows, and "a\tversion:" gives an empty field, which is
    // present, not none.
    const Case cases[] = {
        {"version:0.1.2", "0.1.2"},
        {"timestamp:1\tversion:v0.1.2\tversion:9.9.9", "v0.1.2"},
        {"timestamp:1 version:0.1.2", std::nullopt}, // blanks do not separate fields
        {"Version:0.1.2", std::nullopt},
        {"file:x\t version:0.1.2", std::nullopt},
        {"a\tversion:", ""},
        {"", std::nullopt},
        {"version:build-42\tversion:0.1.2", "build-42"},
    };
    for (const auto& c : cases) {
        auto got = ms::signed_version_field(c.comment);
        EXPECT_EQ(got.has_value(), c.field.has_value()) << c.comment;
        if (got && c.field) {
            EXPECT_EQ(*got, *c.field) << c.comment;
        }
    }
}
