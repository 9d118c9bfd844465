// The names downloads are saved under, and keeping a finished one beside
// files of the same name without touching them.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <set>

#include "core/downloads.hpp"

namespace platform::shell {
namespace {

namespace fs = std::filesystem;

TEST(DownloadName, KeepsTheLastPartWithoutLeadingDots) {
    struct Case {
        std::string_view suggested;
        std::string_view saved;
    };
    // Only the text after the last '/' is kept, and its leading dots are removed. For example,
    // "../../.bashrc" keeps ".bashrc" and then "bashrc", and "folder/.." keeps "..", which leaves
    // nothing, so the name becomes "download". A backslash stays in the name.
    const Case cases[] = {
        {"report.csv", "report.csv"},
        {"Kontoauszug März.pdf", "Kontoauszug März.pdf"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"reports/2024/q1.csv", "q1.csv"},
        {".hidden", "hidden"},
        {"...profile", "profile"},
        {"a..b", "a..b"},
        {"trailing.", "trailing."},
        {"back\\slash.txt", "back\\slash.txt"}, // a plain character here, not a folder
        {"name with spaces.txt", "name with spaces.txt"},
        {"", "download"},
        {".", "download"},
        {"..", "download"},
        {"folder/", "download"},
        {"folder/..", "download"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::download_name(c.suggested), c.saved) << c.suggested;
}

TEST(DownloadName, ALongNameIsCutToFitKeepingItsExtensionAndWholeCharacters) {
    // The limit is 200 bytes, and the extension is kept. 300 'a' plus ".csv" gives 196 'a' plus
    // the 4 bytes of ".csv".
    EXPECT_EQ(core::download_name(std::string(300, 'a') + ".csv"), std::string(196, 'a') + ".csv");
    EXPECT_EQ(core::download_name(std::string(300, 'a')), std::string(200, 'a'));
    // "é" is two bytes: 199 of them cut at 200 would split the last one.
    std::string accents;
    for (int i = 0; i < 150; ++i)
        accents += "é";
    // 150 "é" is 300 bytes. The cut at 200 falls on a character boundary, so 100 whole characters
    // are kept.
    const std::string saved = core::download_name(accents);
    EXPECT_EQ(saved.size(), 200u);
    EXPECT_EQ(saved, accents.substr(0, 200));
    // With ".pdf" the stem gets 196 bytes, which is 98 whole "é".
    EXPECT_EQ(core::download_name(accents + ".pdf"), accents.substr(0, 196) + ".pdf");
    // An "extension" that long is part of the name.
    EXPECT_EQ(core::download_name("a." + std::string(300, 'b')).size(), 200u);
}

// Bytes that are no UTF-8 at all stand one by one: the cut never eats the
// name down to nothing, a lone dot or a bare extension.
TEST(DownloadName, IllFormedUtf8IsCutByteByByte) {
    const std::string stray(300, '\x80');
    // A lone 0x80 byte counts as a character of one byte, so a cut at any byte is allowed.
    EXPECT_EQ(core::download_name(stray), stray.substr(0, 200));
    EXPECT_EQ(core::download_name(stray + ".txt"), stray.substr(0, 196) + ".txt");
    // A trailing dot is kept as a one-byte extension, which leaves 199 bytes for the stem.
    EXPECT_EQ(core::download_name(stray + "."), stray.substr(0, 199) + ".");
    // A whole sequence at the cut is still kept whole or left out whole.
    EXPECT_EQ(core::download_name(std::string(199, 'a') + "\xF0\x9F\x98\x80"), std::string(199, 'a'));
    // 197 plus the three-byte sequence is exactly 200, so the sequence stays and the stray bytes
    // after it are cut.
    EXPECT_EQ(core::download_name(std::string(197, 'a') + "\xE2\x82\xAC" + stray),
              std::string(197, 'a') + "\xE2\x82\xAC");
    // So is the start of one that the page's text cuts short.
    EXPECT_EQ(core::download_name(std::string(199, 'a') + "\xE2\x82" + "b"), std::string(199, 'a'));
}

// Inputs a fuzzer found (tests/data/fuzz-findings, the "download_name-"
// ones): each saved name is there, short enough, and neither hidden nor a
// path.
TEST(DownloadName, FuzzFindingsGiveAVisibleName) {
    const fs::path dir = fs::path(KELMORA_TESTDATA_DIR) / "fuzz-findings";
    int seen = 0;
    // Each matching file must give a name that is not empty, does not start with a dot, is at most
    // 200 bytes and has no '/'.
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.path().filename().string().starts_with("download_name-")) continue;
        ++seen;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string suggested(std::istreambuf_iterator<char>(in), {});
        const std::string saved = core::download_name(suggested);
        SCOPED_TRACE(entry.path().filename().string() + " gave \"" + saved + "\"");
        EXPECT_FALSE(saved.empty());
        EXPECT_FALSE(saved.starts_with('.'));
        EXPECT_LE(saved.size(), 200u);
        EXPECT_EQ(saved.find('/'), std::string::npos);
        // The first 180 bytes of the saved name must start the suggested text, so the name is cut
        // from its start and not rewritten.
        EXPECT_TRUE(suggested.starts_with(saved.substr(0, 180)));
    }
    EXPECT_GT(seen, 0);
}

TEST(NumberedName, PutsTheNumberBeforeTheExtension) {
    struct Case {
        std::string_view name;
        unsigned number;
        std::string_view numbered;
    };
    // The number goes before the last dot: "archive.tar.gz" gives "archive.tar (1).gz", and
    // "trailing." gives "trailing (1).". "notes.a-very-long-extension" gets its number at the end,
    // so that suffix is not treated as an extension.
    const Case cases[] = {
        {"report.csv", 1, "report (1).csv"}, {"report.csv", 12, "report (12).csv"},
        {"report", 2, "report (2)"},         {"archive.tar.gz", 1, "archive.tar (1).gz"},
        {"trailing.", 1, "trailing (1)."},   {"notes.a-very-long-extension", 1, "notes.a-very-long-extension (1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::numbered_name(c.name, c.number), c.numbered) << c.name;
}

// Each test gets its own new temporary root, which TearDown removes with everything in it.
// folder() is not created here, so each test decides whether Downloads exists.
class DownloadFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kelmora-downloads-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer, and it returns
        // null on failure.
        ASSERT_TRUE(mkdtemp(pattern.data()));
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    static void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The folder's entries by name. Tests use it to prove that no partial file or other leftover
    // remains.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder()))
            out.insert(entry.path().filename().string());
        return out;
    }
    fs::path folder() const { return root_ / "Downloads"; }

    fs::path root_;
};

TEST_F(DownloadFolder, AMissingFolderIsMadeAndTheFinishedFileTakesItsName) {
    // reserve_partial makes the missing folder and returns a path inside it whose name starts with
    // a dot.
    const auto partial = core::reserve_partial(folder());
    ASSERT_TRUE(partial) << partial.error().message;
    EXPECT_TRUE(partial->filename().string().starts_with(".")) << *partial;
    write(*partial, "a,b\n");
    const auto kept = core::keep_download(*partial, "report.csv");
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(*kept, folder() / "report.csv");
    EXPECT_EQ(read(*kept), "a,b\n");
    // Only the kept name remains, so the partial file is not left beside it.
    EXPECT_EQ(names(), (std::set<std::string>{"report.csv"}));
}

TEST_F(DownloadFolder, FilesOfTheSameNameStayAsTheyAreAndTheNewOneIsNumbered) {
    fs::create_directories(folder());
    write(folder() / "report.csv", "mine");
    write(folder() / "report (1).csv", "mine too");
    const auto partial = core::reserve_partial(folder());
    ASSERT_TRUE(partial);
    write(*partial, "from the page");
    const auto kept = core::keep_download(*partial, "report.csv");
    ASSERT_TRUE(kept) << kept.error().message;
    // Both "report.csv" and "report (1).csv" are taken, so numbering moves on to (2) and the
    // existing files keep their contents.
    EXPECT_EQ(*kept, folder() / "report (2).csv");
    EXPECT_EQ(read(folder() / "report.csv"), "mine");
    EXPECT_EQ(read(folder() / "report (1).csv"), "mine too");
    EXPECT_EQ(read(*kept), "from the page");
    EXPECT_EQ(names(), (std::set<std::string>{"report.csv", "report (1).csv", "report (2).csv"}));
}

TEST_F(DownloadFolder, AFolderOfThatNameIsNotReplacedEither) {
    // A directory named report.csv counts as taken, and it is left in place.
    fs::create_directories(folder() / "report.csv");
    const auto partial = core::reserve_partial(folder());
    ASSERT_TRUE(partial);
    const auto kept = core::keep_download(*partial, "report.csv");
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, folder() / "report (1).csv");
    EXPECT_TRUE(fs::is_directory(folder() / "report.csv"));
}

TEST_F(DownloadFolder, WhenNoNameCanBeHadNothingIsLeftBehind) {
    fs::create_directories(folder());
    const auto partial = core::reserve_partial(folder());
    ASSERT_TRUE(partial);
    // A name the file system refuses outright.
    const auto kept = core::keep_download(*partial, std::string(300, 'x'));
    ASSERT_FALSE(kept);
    EXPECT_TRUE(names().empty());
}

TEST_F(DownloadFolder, AFolderThatCannotBeMadeIsAnError) {
    // A regular file sits where a parent folder is needed, so the folder cannot be created.
    write(root_ / "file", "");
    const auto partial = core::reserve_partial(root_ / "file" / "Downloads");
    ASSERT_FALSE(partial);
    EXPECT_NE(partial.error().message.find("cannot be made"), std::string::npos) << partial.error().message;
}

} // namespace
} // namespace platform::shell
