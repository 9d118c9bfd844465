/*
 * Tests DecisionStore and parse_status against a real temporary directory. A file holding exactly
 * 1 or 2, with whitespace around it, reads back as a decision. Any other text, a missing file, a
 * pipe or an oversized file reads as not_determined. A decision that cannot be written still holds
 * in that store's memory.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "decision_store.hpp"
#include "platform/notifications/desktop.hpp"

namespace n = platform::notifications;
namespace fs = std::filesystem;

namespace {
// mkdtemp rewrites the XXXXXX inside the buffer, so the pattern must be a writable string.
// remove_all takes an error_code so that a failed cleanup cannot throw from the destructor.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kelmora-decision-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};
std::string read_file(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
} // namespace

// Only the two decisions the store writes read back as decided.
TEST(DecisionStore, ParsesTheDecisionsItWritesOnly) {
    // The rejected numbers sit near the accepted ones. 4294967298 is 2^32 + 2, which would wrap to
    // 2 in 32 bits, and the last value does not fit in 64 bits. This way no wrap or overflow can
    // pass as a decision.
    const std::pair<std::string, std::optional<n::AuthorizationStatus>> cases[] = {
        {"1\n", 1},
        {" 2 \n", 2},
        {"0", std::nullopt},
        {"3", std::nullopt},
        {"4", std::nullopt},
        {"7", std::nullopt},
        {"-1", std::nullopt},
        {"4294967298", std::nullopt},
        {"", std::nullopt},
        {"granted", std::nullopt},
        {"2x", std::nullopt},
        {"1 2", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(n::parse_status(text), value) << text;
}

TEST(DecisionStore, UndecidedUntilWrittenThenRemembered) {
    TempDir dir;
    // The nested directory does not exist yet, so the successful write shows that write creates
    // it.
    const auto data = dir.path / "nested" / "trade.kelmora.test";
    n::DecisionStore store(data);
    EXPECT_EQ(store.read(), n::status::not_determined);
    ASSERT_TRUE(store.write(n::status::authorized));
    EXPECT_EQ(read_file(data / n::decision_file_name), "2\n");
    EXPECT_EQ(n::DecisionStore(data).read(), n::status::authorized);
    ASSERT_TRUE(store.write(n::status::denied));
    EXPECT_EQ(n::DecisionStore(data).read(), n::status::denied);
    // Only the file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
}

TEST(DecisionStore, DamagedOrDeletedFileMeansUndecided) {
    TempDir dir;
    n::DecisionStore store(dir.path);
    ASSERT_TRUE(store.write(n::status::denied));
    // Overwriting the file in place simulates damage that the store did not write itself.
    std::ofstream(dir.path / n::decision_file_name) << "garbage";
    EXPECT_EQ(store.read(), n::status::not_determined);
    std::ofstream(dir.path / n::decision_file_name) << "4";
    EXPECT_EQ(store.read(), n::status::not_determined);
    fs::remove(dir.path / n::decision_file_name);
    EXPECT_EQ(store.read(), n::status::not_determined);
}

TEST(DecisionStore, DecisionThatCannotBeWrittenHoldsForTheRun) {
    TempDir dir;
    std::ofstream(dir.path / "a-file") << "in the way";
    // A regular file stands where a directory must go, so the write fails, yet later reads of this
    // store still give the decision.
    n::DecisionStore store(dir.path / "a-file" / "data");
    EXPECT_FALSE(store.write(n::status::authorized));
    EXPECT_EQ(store.read(), n::status::authorized);

    // With no path the decision can live only in memory.
    n::DecisionStore nowhere(std::nullopt);
    EXPECT_FALSE(nowhere.write(n::status::denied));
    EXPECT_EQ(nowhere.read(), n::status::denied);
}

// A pipe in the file's place must not hold the reader, which may be the main
// thread; neither may a file far larger than any decision.
TEST(DecisionStore, PipeOrHugeFileInThePlaceOfTheDecisionMeansUndecided) {
    TempDir dir;
    const auto file = dir.path / n::decision_file_name;
    n::DecisionStore store(dir.path);
    // Opening a FIFO for reading blocks until a writer appears, so a plain open would hang here.
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    auto read = std::async(std::launch::async, [&] { return store.read(); });
    // The read runs on another thread, so one that does not finish within 20 seconds is reported
    // here.
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the read blocked on a pipe";
    EXPECT_EQ(read.get(), n::status::not_determined);

    fs::remove(file);
    // The " 2 \n" case shows that trailing spaces alone parse, so this file is refused for its
    // size.
    std::ofstream(file) << "2" << std::string(64 * 1024, ' ');
    EXPECT_EQ(store.read(), n::status::not_determined);
}
