/*
 * Tests manifest handling in two steps that read() chains: parse_document turns text into a
 * document, failing on anything that is not JSON, and read_manifest checks and extracts the
 * fields. The cases cover which texts parse and a nesting bound that must hold on a small-stack
 * thread. They also cover per-key validity including duplicate keys, URL normalization, stripping
 * of a leading v, which fields are kept and how choose_entry picks a platform entry from an
 * ordered key list.
 */
#include "platform/updater/manifest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/thread.hpp"

namespace platform::updater {
namespace {

// Chains both steps the way a caller would and passes a parse error straight through, so every
// case yields one UpdateResult.
UpdateResult<Manifest> read(std::string_view text) {
    auto doc = parse_document(text);
    if (!doc) return std::unexpected(doc.error());
    return read_manifest(std::move(*doc));
}

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string, not an
// error.
std::string file_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

enum class Nest { arrays, objects };

// A manifest whose "x" holds `levels` arrays or objects, each inside the one
// before, so that the whole document is `levels` + 1 deep.
std::string nested_manifest(std::size_t levels, Nest nest = Nest::arrays) {
    std::string deep;
    // Writes levels - 1 openers, then an empty innermost container, then levels - 1 closers. For
    // levels 3 with arrays, x becomes [[[]]], and the document is 4 deep counting the outer
    // object.
    for (std::size_t i = 1; i < levels; ++i)
        deep += nest == Nest::arrays ? "[" : R"({"a":)";
    deep += nest == Nest::arrays ? "[]" : "{}";
    deep.append(levels - 1, nest == Nest::arrays ? ']' : '}');
    return R"({"version": "0.1.2", "url": "https://u.example/p", "signature": "s", "x": )" + deep + "}";
}

// Trailing commas, trailing text, markup, blank input and invalid UTF-8 fail at Stage::manifest.
// Any JSON value parses, and at this step a repeated key is still accepted; read() refuses it
// later.
TEST(Manifest, OnlyJsonTextParses) {
    struct Case {
        std::string text;
        bool json;
    };
    const Case cases[] = {
        {"", false},
        {"   ", false},
        {"{", false},
        {"{\"version\": \"1.0.0\",}", false},
        {"{} trailing", false},
        {"<html>not found</html>", false},
        {"{\"notes\": \"\xff\xfe\"}", false}, // not UTF-8
        {"{}", true},
        {"[]", true},
        {"null", true},
        {"\"1.0.0\"", true},
        {"{\"a\": 1, \"a\": 2}", true},
    };
    for (const auto& c : cases) {
        auto doc = parse_document(c.text);
        EXPECT_EQ(doc.has_value(), c.json) << c.text;
        if (!doc) {
            EXPECT_EQ(doc.error().stage, Stage::manifest);
        }
    }
}

// Read on a stack far smaller than the updater thread's: any step that
// recursed once per level (parsing, reading, copying, dropping) would overflow
// it within a few thousand levels.
TEST(Manifest, NestingIsBoundedWithoutRecursion) {
    constexpr std::size_t small_stack = 256 * 1024;
    // Dropping the final brace leaves the 1000 levels open and the document never closed, so it is
    // not JSON at all.
    std::string unfinished = nested_manifest(1000);
    unfinished.pop_back();
    // Swaps the innermost {} for an object holding k twice. The depth is unchanged, so the
    // duplicate sits inside the allowed depth and must be reported as a duplicate, not as nesting.
    std::string twice_at_the_bound = nested_manifest(max_manifest_depth - 1, Nest::objects);
    twice_at_the_bound.replace(twice_at_the_bound.find("{}"), 2, R"({"k": 1, "k": 2})");
    struct Case {
        const char* name;
        std::string text;
        // not_json expects parse_document to fail; the other outcomes parse and then differ in the
        // too_deep flag and in what read_manifest answers.
        enum { valid, too_deep, duplicate_key, not_json } outcome;
    };
    // With max_manifest_depth - 1 levels the document is exactly max_manifest_depth deep and must
    // pass; one more level must be marked too deep.
    const Case cases[] = {
        {"arrays at the bound", nested_manifest(max_manifest_depth - 1), Case::valid},
        {"objects at the bound", nested_manifest(max_manifest_depth - 1, Nest::objects), Case::valid},
        {"arrays one level past it", nested_manifest(max_manifest_depth), Case::too_deep},
        {"objects one level past it", nested_manifest(max_manifest_depth, Nest::objects), Case::too_deep},
        {"the fuzzing find: 20,000 levels", file_text(KELMORA_TESTDATA_DIR "/fuzz-findings/manifest-nested-20000.json"),
         Case::too_deep},
        {"450,000 levels, 900 KB", nested_manifest(450'000), Case::too_deep},
        {"150,000 objects, 900 KB", nested_manifest(150'000, Nest::objects), Case::too_deep},
        {"bare arrays", std::string(200'000, '[') + std::string(200'000, ']'), Case::too_deep},
        {"too deep, then not JSON", unfinished, Case::not_json},
        {"a key twice at the bound", twice_at_the_bound, Case::duplicate_key},
    };
    // Join::wait runs the cases on the 256 KiB thread and returns after it ends; ran carries an
    // error if the thread could not be run.
    auto ran = platform::run_thread("small-stack", small_stack, platform::Join::wait, [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Well-formed text past the bound still parses. The document only carries too_deep,
            // and the refusal comes from read_manifest.
            auto doc = parse_document(c.text);
            if (c.outcome == Case::not_json) {
                EXPECT_FALSE(doc);
                continue;
            }
            if (!doc) {
                ADD_FAILURE() << doc.error().message;
                continue;
            }
            EXPECT_EQ(doc->too_deep, c.outcome == Case::too_deep);
            auto m = read_manifest(std::move(*doc));
            if (c.outcome == Case::valid) {
                if (!m) {
                    ADD_FAILURE() << m.error().message;
                    continue;
                }
                const Manifest copy = *m; // within the bound, a copy is harmless
                EXPECT_EQ(copy.raw, m->raw);
                // raw keeps the whole document, including keys the manifest does not use, such as
                // x.
                EXPECT_TRUE(m->raw.contains("x"));
                continue;
            }
            EXPECT_FALSE(m);
            if (!m) {
                EXPECT_EQ(m.error().stage, Stage::manifest);
                // Only the too-deep cases may mention nesting, so the duplicate-key case must fail
                // for its own reason.
                const bool says_nested = m.error().message.find("nested deeper") != std::string::npos;
                EXPECT_EQ(says_nested, c.outcome == Case::too_deep) << m.error().message;
            }
        }
    });
    ASSERT_TRUE(ran) << ran.error().message;
}

// Each row must read as marked, and every failure must be at Stage::manifest. name may stand in
// for version but not appear beside it, and a version needs exactly three numbers with no leading
// zero. A duplicate key fails even where the key is ignored, and a null notes, pub_date or
// platforms counts as absent. url and signature come as a pair, and a URL must parse as absolute,
// though http and host-less schemes pass. When platforms is present, every entry must be valid and
// the top-level url is not checked.
TEST(Manifest, ValidityOfEachKey) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    const std::string entry = R"({"url": "https://u.example/p.tar.gz", "signature": "c2ln"})";
    const Case cases[] = {
        {"plain", R"({"version": "0.1.2", "url": "https://u.example/p.tar.gz", "signature": "s"})", true},
        {"name in place of version", R"({"name": "0.1.2", "url": "https://u.example/p", "signature": "s"})", true},
        {"both name and version",
         R"({"name": "0.1.2", "version": "0.1.2", "url": "https://u.example/p", "signature": "s"})", false},
        {"no version", R"({"url": "https://u.example/p", "signature": "s"})", false},
        {"version not a string", R"({"version": 1, "url": "https://u.example/p", "signature": "s"})", false},
        {"duplicate key", R"({"version": "0.1.2", "version": "0.1.3", "url": "https://u.example/p", "signature": "s"})",
         false},
        {"duplicate ignored key",
         R"({"version": "0.1.2", "x": 1, "x": 2, "url": "https://u.example/p", "signature": "s"})", false},
        {"duplicate key in an entry",
         R"({"version": "0.1.2", "platforms": {"a": {"url": "https://u.example/p", "url": "https://u.example/q", "signature": "s"}}})",
         false},
        {"not an object", R"(["0.1.2"])", false},
        {"two numbers", R"({"version": "0.1", "url": "https://u.example/p", "signature": "s"})", false},
        {"four numbers", R"({"version": "0.1.2.3", "url": "https://u.example/p", "signature": "s"})", false},
        {"leading zero", R"({"version": "0.01.2", "url": "https://u.example/p", "signature": "s"})", false},
        {"capital V", R"({"version": "V0.1.2", "url": "https://u.example/p", "signature": "s"})", false},
        {"blank", R"({"version": " 0.1.2", "url": "https://u.example/p", "signature": "s"})", false},
        {"only v", R"({"version": "v", "url": "https://u.example/p", "signature": "s"})", false},
        {"notes null", R"({"version": "0.1.2", "notes": null, "url": "https://u.example/p", "signature": "s"})", true},
        {"notes not text", R"({"version": "0.1.2", "notes": 5, "url": "https://u.example/p", "signature": "s"})",
         false},
        {"pub_date",
         R"({"version": "0.1.2", "pub_date": "2025-03-01T09:30:00Z", "url": "https://u.example/p", "signature": "s"})",
         true},
        {"pub_date null", R"({"version": "0.1.2", "pub_date": null, "url": "https://u.example/p", "signature": "s"})",
         true},
        {"pub_date a word",
         R"({"version": "0.1.2", "pub_date": "yesterday", "url": "https://u.example/p", "signature": "s"})", false},
        {"pub_date a number",
         R"({"version": "0.1.2", "pub_date": 1700000000, "url": "https://u.example/p", "signature": "s"})", false},
        {"url without signature", R"({"version": "0.1.2", "url": "https://u.example/p"})", false},
        {"signature without url", R"({"version": "0.1.2", "signature": "s"})", false},
        {"relative url", R"({"version": "0.1.2", "url": "/p.tar.gz", "signature": "s"})", false},
        {"url not text", R"({"version": "0.1.2", "url": 7, "signature": "s"})", false},
        {"http url", R"({"version": "0.1.2", "url": "http://u.example/p", "signature": "s"})", true},
        {"a blank in the url", R"({"version": "0.1.2", "url": "https://u.example/a b.tar.gz", "signature": "s"})",
         true},
        {"an absolute url without a host", R"({"version": "0.1.2", "url": "mailto:p@u.example", "signature": "s"})",
         true},
        {"a blank in the host", R"({"version": "0.1.2", "url": "https://u example/p", "signature": "s"})", false},
        {"a port out of range", R"({"version": "0.1.2", "url": "https://u.example:70000/p", "signature": "s"})", false},
        {"platforms", R"({"version": "0.1.2", "platforms": {"linux-x86_64": )" + entry + "}}", true},
        {"platforms null", R"({"version": "0.1.2", "platforms": null, "url": "https://u.example/p", "signature": "s"})",
         true},
        {"platforms null, no url", R"({"version": "0.1.2", "platforms": null})", false},
        {"platforms not an object", R"({"version": "0.1.2", "platforms": []})", false},
        {"platforms empty", R"({"version": "0.1.2", "platforms": {}})", true},
        {"entry without signature", R"({"version": "0.1.2", "platforms": {"a": {"url": "https://u.example/p"}}})",
         false},
        {"entry without url", R"({"version": "0.1.2", "platforms": {"a": {"signature": "s"}}})", false},
        {"entry url does not parse",
         R"({"version": "0.1.2", "platforms": {"a": {"url": "p.tar.gz", "signature": "s"}}})", false},
        {"entry not an object", R"({"version": "0.1.2", "platforms": {"a": "https://u.example/p"}})", false},
        {"an invalid entry for another platform",
         R"({"version": "0.1.2", "platforms": {"linux-x86_64": )" + entry + R"(, "other": {}}})", false},
        {"platforms win over a bad top-level url",
         R"({"version": "0.1.2", "url": 5, "platforms": {"a": )" + entry + "}}", true},
        {"other keys ignored",
         R"({"version": "0.1.2", "url": "https://u.example/p", "signature": "s", "extra": {"x": [1]}})", true},
    };
    // Prints the error message on a mismatch, so a wrong refusal explains itself.
    for (const auto& c : cases) {
        auto m = read(c.text);
        EXPECT_EQ(m.has_value(), c.valid) << c.name << ": " << (m ? "valid" : m.error().message);
        if (!m) {
            EXPECT_EQ(m.error().stage, Stage::manifest) << c.name;
        }
    }
}

// URLs are stored in the form the URL Standard writes them, both at the top level and in platform
// entries. Spaces become %20, surrounding whitespace is trimmed, scheme and host are lower-cased,
// the default port is dropped and a non-ASCII host takes its ASCII xn-- form.
TEST(Manifest, UrlsAreKeptAsTheUrlStandardWritesThem) {
    struct Case {
        const char* written;
        const char* kept;
    };
    const Case cases[] = {
        {"https://u.example/a b.tar.gz", "https://u.example/a%20b.tar.gz"},
        {"https://u.example/p.tar.gz?channel=a b", "https://u.example/p.tar.gz?channel=a%20b"},
        {"  https://u.example/p.tar.gz\n", "https://u.example/p.tar.gz"},
        {"HTTPS://U.Example:443/p.tar.gz", "https://u.example/p.tar.gz"},
        {"https://b\u00fccher.example/p.tar.gz", "https://xn--bcher-kva.example/p.tar.gz"},
        {"file:///p.tar.gz", "file:///p.tar.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const nlohmann::json entry = {{"url", c.written}, {"signature", "s"}};
        // Building the text with nlohmann::json escapes each written URL correctly as a JSON
        // string.
        auto top = read(nlohmann::json{{"version", "0.1.2"}, {"url", c.written}, {"signature", "s"}}.dump());
        ASSERT_TRUE(top) << top.error().message;
        ASSERT_TRUE(top->everywhere);
        EXPECT_EQ(top->everywhere->url, c.kept);
        auto in_platforms = read(nlohmann::json{{"version", "0.1.2"}, {"platforms", {{"a", entry}}}}.dump());
        ASSERT_TRUE(in_platforms) << in_platforms.error().message;
        EXPECT_EQ(in_platforms->platforms->at("a").url, c.kept);
    }
}

// Any number of leading lower-case v characters is stripped before the version is parsed;
// pre-release and build parts survive as written.
TEST(Manifest, LeadingVsAreRemoved) {
    for (const char* text : {"0.1.2", "v0.1.2", "vv0.1.2", "vvvv0.1.2"}) {
        auto m = read(std::string(R"({"version": ")") + text + R"(", "url": "https://u.example/p", "signature": "s"})");
        ASSERT_TRUE(m) << text;
        EXPECT_EQ(m->version.to_string(), "0.1.2");
    }
    auto full = read(R"({"version": "v1.2.3-rc.1+build.7", "url": "https://u.example/p", "signature": "s"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->version.to_string(), "1.2.3-rc.1+build.7");
}

// Notes and pub_date are kept as given, raw holds the document untouched, and an extra entry key
// such as size does not stop the entry from equalling a PlatformEntry built from url and signature
// alone.
TEST(Manifest, FieldsAreKept) {
    auto m = read(R"({"version": "0.1.2", "notes": "Fixes", "pub_date": "2025-03-01T09:30:00Z",
                      "url": "https://u.example/top", "signature": "top-sig",
                      "platforms": {"linux-x86_64": {"url": "https://u.example/linux", "signature": "linux-sig", "size": 5}}})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->notes, "Fixes");
    EXPECT_EQ(m->pub_date, "2025-03-01T09:30:00Z");
    ASSERT_TRUE(m->platforms);
    EXPECT_EQ(m->platforms->at("linux-x86_64"), (PlatformEntry{"https://u.example/linux", "linux-sig"}));
    EXPECT_FALSE(m->everywhere); // the top-level url is not read when "platforms" is there
    EXPECT_EQ(m->raw.at("notes"), "Fixes");
}

// keys is the order platform_keys gives for a darwin x86_64 app. The chosen entry belongs to the
// earliest key present, whatever its position in the JSON, and matching is exact, capital letters
// included.
TEST(Manifest, EntryChoice) {
    const std::vector<std::string> keys = {"darwin-x86_64-app", "darwin-x86_64"};
    // with() always adds a valid top-level url and signature, so the cases that choose nothing
    // show the top level is not a fallback once platforms exists.
    auto with = [](std::string platforms) {
        return read(R"({"version": "0.1.2", "url": "https://u.example/top", "signature": "top", "platforms": )" +
                    platforms + "}");
    };
    auto e = [](const char* name) {
        return std::string(R"({"url": "https://u.example/)") + name + R"(", "signature": ")" + name + R"("})";
    };
    struct Case {
        const char* name;
        UpdateResult<Manifest> manifest;
        std::optional<std::string> chosen; // the signature of the chosen entry
    };
    const Case cases[] = {
        {"both keys: the first wins",
         with("{\"darwin-x86_64\": " + e("plain") + ", \"darwin-x86_64-app\": " + e("app") + "}"), "app"},
        {"only the second key", with("{\"darwin-x86_64\": " + e("plain") + "}"), "plain"},
        {"another architecture", with("{\"darwin-aarch64\": " + e("arm") + "}"), std::nullopt},
        {"a capital letter", with("{\"Darwin-x86_64-app\": " + e("cap") + "}"), std::nullopt},
        {"no platforms: the top level answers",
         read(R"({"version": "0.1.2", "url": "https://u.example/top", "signature": "top"})"), "top"},
        {"empty platforms", with("{}"), std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.manifest) << c.name;
        auto chosen = choose_entry(*c.manifest, keys);
        // Signatures are compared because each test entry uses its own name as its signature.
        EXPECT_EQ(chosen ? std::optional(chosen->signature) : std::nullopt, c.chosen) << c.name;
    }
}

} // namespace
} // namespace platform::updater
