/*
 * Checks that the offline page's compiled-in asset table matches the files in the source tree,
 * names the hash of the current offline.js for the index page, and is served with the right
 * status, body and headers. Each test builds the table through asset_table() and reads the source
 * copies from disk to compare against. The serve test passes a configured policy and expects the
 * script hash to be appended to it for the page only.
 */
#include "offline/assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "embed/digest.hpp"
#include "platform/assets/serve.hpp"

using namespace platform::assets;

namespace {

// Reads a file from the source tree in binary mode, so line endings compare byte for byte; a file
// that cannot be opened gives an empty string, so the comparison fails instead of throwing.
std::string source_file(const std::string& name) {
    std::ifstream in(std::string(KELMORA_SOURCE_DIR) + "/offline/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The policy passed to serve(); the page's expected header is this text followed by "; script-src
// 'self' " and the script hash.
const std::string configured = "default-src 'self'; img-src 'self'; style-src 'self'; connect-src 'self' ipc: "
                               "http://ipc.localhost https://app.example http://localhost:*";

} // namespace

TEST(OfflineAssets, HoldsTheFourFilesAsTheyAreInTheSourceTree) {
    const auto table = offline::asset_table();
    // Exactly four files: an extra embedded file fails here even if the four named ones match.
    ASSERT_EQ(table.files.size(), 4u);
    for (const char* name : {"index.html", "offline.js", "offline.css", "logo.svg"}) {
        const auto bytes = get(table, std::string("/") + name);
        ASSERT_TRUE(bytes) << name;
        EXPECT_EQ(*bytes, source_file(name)) << name << " was embedded from an older copy";
    }
}

TEST(OfflineAssets, CarriesTheHashOfTheCurrentOfflineScript) {
    const auto table = offline::asset_table();
    const auto script = embed::sha256_source(source_file("offline.js"));
    // The hash text must have the fixed length, so a change in the hash format fails here.
    EXPECT_EQ(script.size(), sha256_source_length);
    EXPECT_EQ(hashes(table, "/index.html"), (std::vector<CspSource>{{CspKind::script, script}}));
    ASSERT_EQ(table.page_sources.size(), 1u);
    EXPECT_EQ(table.page_sources[0].page, "/index.html");
    EXPECT_TRUE(table.page_sources[0].sources.empty());
}

TEST(OfflineAssets, ServesEachFileWithItsTypeAndThePageWithThePolicy) {
    const auto table = offline::asset_table();
    const auto script = embed::sha256_source(source_file("offline.js"));
    struct Case {
        const char* request;
        const char* file;
        const char* type;
        bool policy;
    };
    // Both "/" and "/offline" map to index.html and carry the policy, and "/offline.js?v=2#top" is
    // served as offline.js once the query and fragment are dropped.
    for (const auto& c :
         {Case{"/", "index.html", "text/html", true},
          Case{"/offline.js?v=2#top", "offline.js", "text/javascript", false},
          Case{"/offline.css", "offline.css", "text/css", false}, Case{"/logo.svg", "logo.svg", "image/svg+xml", false},
          Case{"/offline", "index.html", "text/html", true}}) {
        const auto r = serve(table, c.request, configured);
        EXPECT_EQ(r.status, 200) << c.request;
        EXPECT_EQ(r.body, source_file(c.file)) << c.request;
        // Headers are compared as an ordered list: origin first, then type, then the policy for
        // the page only.
        std::vector<std::pair<std::string, std::string>> want{{"Access-Control-Allow-Origin", "kelmora://localhost"},
                                                              {"Content-Type", c.type}};
        if (c.policy) want.emplace_back("Content-Security-Policy", configured + "; script-src 'self' " + script);
        EXPECT_EQ(r.headers, want) << c.request;
    }
}
