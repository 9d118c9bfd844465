// Unpacking packages built entry by entry, hostile ones included.
#include "platform/updater/unpack.hpp"

#include <sys/stat.h>

#include <memory>

#include <archive.h>
#include <gtest/gtest.h>

#include "platform/updater/archive_message.hpp"

#include "support.hpp"

namespace fs = std::filesystem;
using kelmora_test::listing;
using kelmora_test::Scratch;
using kelmora_test::TarGz;
using Listing = std::map<std::string, std::string>;

namespace {

// Each test gets its own scratch folder holding into, the destination, and outside, a sibling that
// hostile entries aim at and that must stay unchanged.
class Unpack : public testing::Test {
  protected:
    Unpack() : scratch_("unpack") {
        fs::create_directory(into());
        fs::create_directory(outside());
    }
    fs::path into() const { return scratch_ / "into"; }
    fs::path outside() const { return scratch_ / "outside"; }

    // Always unpacks the gzip form of the archive into into().
    platform::updater::UpdateResult<void> unpack(const TarGz& tar) {
        return platform::updater::unpack_package(tar.bytes(), into());
    }

    Scratch scratch_;
};

} // namespace

// As the expectations show, a "./" or "/" prefix is itself the top component that gets dropped, so
// the bundle's own folder remains in into().
TEST_F(Unpack, TopFolderIsDroppedWhateverItsNameOrPrefix) {
    struct Case {
        std::string top;
        Listing expected;
    };
    const Listing flat = {{"Contents", "dir 0755"}, {"Contents/a", "file 0644 A"}};
    const Listing nested = {{"Kelmora Trading.app", "dir 0755"},
                            {"Kelmora Trading.app/Contents", "dir 0755"},
                            {"Kelmora Trading.app/Contents/a", "file 0644 A"}};
    const Case cases[] = {
        {"Kelmora Trading.app", flat},
        {"Another Name.app", flat},
        {"./Kelmora Trading.app", nested}, // the bundle folder ends up one level down
        {"/Kelmora Trading.app", nested},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.top);
        // Each case starts from an empty into(), so files from an earlier case cannot satisfy this
        // case's listing.
        fs::remove_all(into());
        fs::create_directory(into());
        auto done = unpack(TarGz().folder(c.top + "/").folder(c.top + "/Contents/").file(c.top + "/Contents/a", "A"));
        ASSERT_TRUE(done) << done.error().describe();
        EXPECT_EQ(listing(into()), c.expected);
    }
}

// Unpacking strips the setuid, setgid and sticky bits and any write permission for group and
// others. It keeps the other bits and file times, and it creates folders the archive never names
// using the process umask.
TEST_F(Unpack, ModesWithoutSpecialBitsOrWritesByOthersAndFileTimes) {
    auto done = unpack(TarGz()
                           .folder("K.app/", 0700)
                           .folder("K.app/shared/", 01777)
                           .folder("K.app/locked/", 0500)
                           .file("K.app/locked/inside", "x", 0400)
                           .file("K.app/suid", "s", 04755, 1'234'567'890)
                           .file("K.app/sgid", "g", 02750)
                           .file("K.app/plain", "p", 0640)
                           .file("K.app/open", "o", 0777)
                           .folder("K.app/open-folder/", 0777)
                           .file("K.app/implicit/deeper/file", "i", 0644));
    ASSERT_TRUE(done) << done.error().describe();
    // The umask can only be read by setting it, so this sets a placeholder and restores the old
    // value at once.
    const mode_t umask_now = ::umask(022);
    ::umask(umask_now);
    char implicit[8];
    // Folders that are not named in the archive get 0755 minus the umask: with umask 022 that is
    // 0755, and with 077 it is 0700.
    std::snprintf(implicit, sizeof implicit, "%04o", 0755 & ~umask_now);
    // Group and others never get to write, whatever the package says.
    EXPECT_EQ(listing(into()), (Listing{{"shared", "dir 0755"},
                                        {"locked", "dir 0500"},
                                        {"locked/inside", "file 0400 x"},
                                        {"suid", "file 0755 s"},
                                        {"sgid", "file 0750 g"},
                                        {"plain", "file 0640 p"},
                                        {"open", "file 0755 o"},
                                        {"open-folder", "dir 0755"},
                                        {"implicit", std::string("dir ") + implicit},
                                        {"implicit/deeper", std::string("dir ") + implicit},
                                        {"implicit/deeper/file", "file 0644 i"}}));
    struct stat st;
    ASSERT_EQ(::stat((into() / "suid").c_str(), &st), 0);
    // Files keep the archive's modification time, not the time they were unpacked.
    EXPECT_EQ(st.st_mtim.tv_sec, 1'234'567'890);
    // into() existed before the unpack with its default mode, so a mode of 0700 here can only have
    // come from the archive.
    ASSERT_EQ(::stat(into().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u); // the top folder's own entry
}

// Symlink targets are kept exactly as written, relative or absolute, while hard-link targets are
// archive paths resolved inside the destination.
TEST_F(Unpack, LinksAreWrittenAsLinks) {
    auto done = unpack(TarGz()
                           .folder("K.app/Frameworks/A/")
                           .file("K.app/Frameworks/A/lib", "L", 0755)
                           .symlink("K.app/Frameworks/Current", "A")
                           .symlink("K.app/system", "/usr/lib") // may point anywhere: it is never followed
                           .hard_link("K.app/Frameworks/lib-again", "K.app/Frameworks/A/lib")
                           .hard_link("K.app/link-again", "K.app/Frameworks/Current"));
    ASSERT_TRUE(done) << done.error().describe();
    EXPECT_EQ(fs::read_symlink(into() / "Frameworks/Current"), "A");
    EXPECT_EQ(fs::read_symlink(into() / "system"), "/usr/lib");
    EXPECT_TRUE(fs::equivalent(into() / "Frameworks/A/lib", into() / "Frameworks/lib-again"));
    // The original and lib-again are two names for one inode.
    EXPECT_EQ(fs::hard_link_count(into() / "Frameworks/A/lib"), 2u);
    // A hard link to a symlink entry yields another symlink, not a copy of whatever Current points
    // to.
    EXPECT_TRUE(fs::is_symlink(into() / "link-again"));
}

// Duplicate paths are replaced in archive order. Replacing the symlink must remove the link rather
// than write through it to outside()/victim.
TEST_F(Unpack, LaterEntriesReplaceEarlierOnesWithoutFollowingThem) {
    kelmora_test::spit(outside() / "victim", "untouched");
    auto done = unpack(TarGz()
                           .file("K.app/twice", "first")
                           .file("K.app/twice", "second")
                           .symlink("K.app/was-link", (outside() / "victim").string())
                           .file("K.app/was-link", "a file now")
                           .file("K.app/was-file", "f")
                           .folder("K.app/was-file/")
                           .file("K.app/was-file/in", "in"));
    ASSERT_TRUE(done) << done.error().describe();
    EXPECT_EQ(kelmora_test::slurp(into() / "twice"), "second");
    EXPECT_EQ(kelmora_test::slurp(into() / "was-link"), "a file now");
    EXPECT_FALSE(fs::is_symlink(into() / "was-link"));
    EXPECT_EQ(kelmora_test::slurp(into() / "was-file/in"), "in");
    // The earlier link pointed here, and the unchanged content shows that nothing was written
    // through it.
    EXPECT_EQ(kelmora_test::slurp(outside() / "victim"), "untouched");
}

// Each archive must fail at Stage::install and leave outside() holding exactly the one victim file
// with a single link. The cases cover climbing with "..", escapes through links the archive made
// itself, hard links that leave the tree or name the top folder, a pipe, and an empty path.
TEST_F(Unpack, HostileEntriesFailAndNothingLandsOutside) {
    const std::string out = outside().string();
    struct Case {
        const char* name;
        TarGz tar;
    };
    const Case cases[] = {
        {"parent folder", TarGz().file("K.app/../../outside/evil", "x")},
        {"parent folder first", TarGz().file("../outside/evil", "x")},
        {"parent deep", TarGz().folder("K.app/a/").file("K.app/a/../../../outside/evil", "x")},
        {"through an archive link", TarGz().symlink("K.app/escape", out).file("K.app/escape/evil", "x")},
        {"folder through an archive link", TarGz().symlink("K.app/escape", out).folder("K.app/escape/evil/")},
        {"link through an archive link", TarGz().symlink("K.app/escape", out).symlink("K.app/escape/evil", "/")},
        {"relative link then through it",
         TarGz().folder("K.app/a/").symlink("K.app/a/up", "../../../outside").file("K.app/a/up/evil", "x")},
        {"hard link climbing out", TarGz().hard_link("K.app/evil", "K.app/../../outside/victim")},
        {"hard link through an archive link",
         TarGz().symlink("K.app/escape", out).hard_link("K.app/evil", "K.app/escape/victim")},
        {"hard link to an absolute path", TarGz().hard_link("K.app/evil", out + "/victim")},
        {"hard link to the top folder", TarGz().folder("K.app/").hard_link("K.app/evil", "K.app/")},
        {"file in place of the top folder", TarGz().file("K.app", "x")},
        {"link in place of the top folder", TarGz().symlink("K.app", out)},
        {"a pipe", TarGz().fifo("K.app/pipe")},
        {"no path", TarGz().file("", "x")},
    };
    kelmora_test::spit(outside() / "victim", "untouched");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(into());
        fs::create_directory(into());
        auto done = unpack(c.tar);
        // The same fixture runs every case, so a failure here ends the loop with the current case
        // named by SCOPED_TRACE.
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().stage, platform::updater::Stage::install);
        // Checked on every round, so a case that wrote outside before failing is still caught.
        EXPECT_EQ(listing(outside()), (Listing{{"victim", "file 0644 untouched"}}));
        // A hard link made to victim would raise its link count to 2 even though its content stays
        // the same.
        EXPECT_EQ(fs::hard_link_count(outside() / "victim"), 1u);
    }
}

// The leading "/" is the top folder that gets dropped, so a path like /tmp/s/outside/evil lands at
// into()/tmp/s/outside/evil and nothing is made at the real path.
TEST_F(Unpack, AnAbsoluteEntryLandsInside) {
    auto done = unpack(TarGz().file("/" + (outside() / "evil").relative_path().string(), "x"));
    ASSERT_TRUE(done) << done.error().describe();
    EXPECT_FALSE(fs::exists(outside() / "evil"));
    EXPECT_EQ(kelmora_test::slurp(into() / (outside() / "evil").relative_path()), "x");
}

// Anything that is not a gzip stream of at least one tar entry must fail at Stage::install: an
// uncompressed tar, a stream cut in half, one altered byte in the middle, an empty archive, plain
// text and zero bytes.
TEST_F(Unpack, RefusesWhatIsNotAGzippedTarWithEntries) {
    const auto good = kelmora_test::bundle_package("new");
    auto truncated = good;
    truncated.resize(good.size() / 2);
    auto corrupted = good;
    // XOR with 0x55 changes the byte whatever its value, so the compressed data no longer matches
    // what the gzip stream recorded.
    corrupted[corrupted.size() / 2] ^= 0x55;
    const std::string text = "not an archive at all";
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"plain tar", TarGz().file("K.app/a", "a").bytes(TarGz::Compression::none)},
        {"truncated", truncated},
        {"corrupted", corrupted},
        {"no entries", TarGz().bytes()},
        {"not an archive", {text.begin(), text.end()}},
        {"nothing", {}},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(into());
        fs::create_directory(into());
        auto done = platform::updater::unpack_package(bytes, into());
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().stage, platform::updater::Stage::install);
    }
}

// A size of 5 MiB plus 17 bytes makes the data span many chunks and end partway through one. The
// entry after it shows that the reader found the next header correctly.
TEST_F(Unpack, LargeFilesArriveWhole) {
    std::string big(5 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    auto done = unpack(TarGz().file("K.app/big", big).file("K.app/after", "after"));
    ASSERT_TRUE(done) << done.error().describe();
    EXPECT_EQ(kelmora_test::slurp(into() / "big"), big);
    EXPECT_EQ(kelmora_test::slurp(into() / "after"), "after");
}

namespace {

// Fails every write once `budget` bytes have gone to disk, as a full disk does.
class FillingDisk : public platform::updater::SystemCalls {
  public:
    explicit FillingDisk(std::size_t budget) : budget_(budget) {}
    // Compares each whole write with the budget that is left. A write larger than the budget
    // returns ENOSPC as its result, while a write that fits spends its size and goes on to the
    // real call. Here the 1-byte file fits, but the 1'000'000-byte file cannot fit in 100'000
    // whatever its chunk sizes.
    int write_at(int fd, std::span<const std::uint8_t> bytes, off_t offset) override {
        if (bytes.size() > budget_) return ENOSPC;
        budget_ -= bytes.size();
        return SystemCalls::write_at(fd, bytes, offset);
    }

  private:
    std::size_t budget_;
};

} // namespace

// The message must carry the system's text for ENOSPC, which shows that the code returned by
// write_at reaches the error.
TEST_F(Unpack, AFullDiskFailsTheUnpack) {
    FillingDisk disk(100'000);
    auto done = platform::updater::unpack_package(
        TarGz().file("K.app/small", "s").file("K.app/big", std::string(1'000'000, 'b')).bytes(), into(), disk);
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message.find("No space left on device"), std::string::npos) << done.error().message;
}

// Each sample must fail at Stage::install with the fixed prefix followed by more than ten further
// characters, so the message says more than the prefix alone.
TEST_F(Unpack, DamageThatLeavesTheArchiveLibraryWithoutWordsIsStillAClearError) {
    // Found by fuzzing: on these, libarchive reports an error whose text is a
    // null pointer.
    for (const char* name : {"package-gzip-no-trailer-min.bin", "package-truncated-trailer-small.tar.gz",
                             "package-truncated-trailer.tar.gz"}) {
        SCOPED_TRACE(name);
        fs::remove_all(into());
        fs::create_directory(into());
        const std::string bytes = kelmora_test::slurp(fs::path(KELMORA_TESTDATA_DIR) / "fuzz-findings" / name);
        // An empty read means the sample is missing; stopping here keeps the case from passing for
        // the wrong reason.
        ASSERT_FALSE(bytes.empty());
        auto done = platform::updater::unpack_package(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), into());
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().stage, platform::updater::Stage::install);
        EXPECT_TRUE(done.error().message.starts_with("cannot unpack the update: ")) << done.error().message;
        EXPECT_GT(done.error().message.size(), std::string("cannot unpack the update: ").size() + 10);
    }
}

// A fresh reader has no error string, so archive_message must supply text of its own, both for it
// and for a null archive.
TEST(ArchiveMessage, CopesWithoutAnError) {
    std::unique_ptr<archive, decltype(&archive_read_free)> fresh(archive_read_new(), archive_read_free);
    ASSERT_EQ(archive_error_string(fresh.get()), nullptr);
    EXPECT_FALSE(platform::updater::archive_message(fresh.get()).empty());
    EXPECT_FALSE(platform::updater::archive_message(nullptr).empty());
}
