// The install on small real file systems (tmpfs, mounted by the test, which
// needs root): a package that would fill the disk, the choice of the work
// folder, and a bundle in a folder only root may write with the temporary
// folder on another volume.
#include "platform/updater/install.hpp"
#include "platform/updater/unpack.hpp"

#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include "scripted_calls.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using kelmora_test::listing;
using kelmora_test::TarGz;
using kelmora_test::Tmpfs;
using platform::updater::PrivilegedInstall;

namespace {

// Stands in for the install's check of the package bytes and accepts every package, so each test
// reaches the steps that come after that check.
platform::updater::UpdateResult<void> accept(std::span<const std::uint8_t>) {
    return {};
}

// Each test gets its own scratch folder with an empty "tmp" folder in it, used as the temporary
// folder unless a test mounts a volume of its own.
class InstallOnVolume : public testing::Test {
  protected:
    InstallOnVolume() : scratch_("volume") { fs::create_directory(scratch_ / "tmp"); }
    kelmora_test::Scratch scratch_;
};

} // namespace

TEST_F(InstallOnVolume, APackageThatExpandsPastTheBoundStopsBeforeTheVolumeIsFull) {
    // On a 4 MiB volume, the fiftieth-of-the-volume margin checked below comes to 4 MiB / 50 =
    // 83,886 bytes, which must stay free throughout.
    Tmpfs volume(scratch_ / "vol", "size=4m,mode=0755");
    REQUIRE_MOUNTED(volume);
    const fs::path bundle = scratch_ / "vol/apps/Kelmora Trading.app";
    kelmora_test::make_bundle(bundle, "old");

    // Each compresses to a few KiB and would not fit in 4 MiB.
    TarGz large, many;
    // The one large file is 16 MiB of zeros, so it cannot fit by size alone. The many files hold
    // one byte each, so they fail only because each file costs the volume space of its own.
    large.folder("Kelmora Trading.app/")
        .file("Kelmora Trading.app/Contents/MacOS/app", "new", 0755)
        .file("Kelmora Trading.app/Contents/Resources/big", std::string(16 << 20, '\0'));
    many.folder("Kelmora Trading.app/");
    for (int i = 0; i < 2000; ++i)
        many.file("Kelmora Trading.app/Contents/Resources/" + std::to_string(i), "x");
    const std::pair<const char*, const TarGz*> cases[] = {{"one large file", &large}, {"many small files", &many}};
    for (const auto& [name, tar] : cases) {
        SCOPED_TRACE(name);
        const auto package = tar->bytes();
        // The package itself stays under 64 KiB, so a failure can only come from what it expands
        // to, not from the package's size.
        ASSERT_LT(package.size(), 64u << 10);
        // Each case takes its own snapshot of the volume's listing and free bytes, so the second
        // case is measured from where the first one left the volume.
        const auto before = listing(scratch_ / "vol");
        const auto free_before = kelmora_test::free_bytes(scratch_ / "vol");
        // Samples the volume's free space after every positional write. A dip under the margin is
        // caught even though the install clears its partial files before it returns.
        struct Watch : kelmora_test::ScriptedCalls {
            fs::path volume;
            std::uint64_t least_free = UINT64_MAX;
            int write_at(int fd, std::span<const std::uint8_t> bytes, off_t offset) override {
                // The real write goes first, so the sample includes the bytes just written.
                const int e = ScriptedCalls::write_at(fd, bytes, offset);
                least_free = std::min(least_free, kelmora_test::free_bytes(volume));
                return e;
            }
        } watch;
        watch.volume = scratch_ / "vol";

        auto done =
            platform::updater::install(package, bundle, accept, {.temp_dir = scratch_ / "tmp", .calls = &watch});
        ASSERT_FALSE(done);
        // The refusal must speak of the MiB the volume can spare. That is the wording of the
        // computed bound, not of a write that ran out of room.
        EXPECT_NE(done.error().message.find("MiB this volume can spare"), std::string::npos) << done.error().message;
        EXPECT_GE(watch.least_free, (4u << 20) / 50) << "the margin was eaten into";
        // The same listing and the same free bytes mean that every file the install began was
        // removed again.
        EXPECT_EQ(listing(scratch_ / "vol"), before);
        EXPECT_EQ(kelmora_test::free_bytes(scratch_ / "vol"), free_before);
    }
}

// unpack_bound takes a VolumeSpace of total, then free bytes. It returns the smaller of a 4 GiB
// ceiling and the free space less a margin, and never goes below 0.
TEST(UnpackBound, TheCeilingOrTheFreeSpaceLessAMargin) {
    using platform::updater::unpack_bound;
    // MiB << 10 is done in 64 bits, so products such as 1000 * GiB do not overflow.
    constexpr std::uint64_t MiB = 1 << 20, GiB = MiB << 10;
    struct Case {
        const char* name;
        platform::updater::VolumeSpace space;
        std::uint64_t bound;
    };
    // The margin is the smaller of 256 MiB and a fiftieth of the volume. On 1000 GiB a fiftieth is
    // 20 GiB, so 256 MiB applies, giving 3 GiB - 256 MiB. On 500 MiB a fiftieth is 10 MiB, giving
    // 100 - 10 = 90 MiB. If the free space is under the margin, the result is 0 rather than a
    // wrapped value.
    const Case cases[] = {
        {"a roomy volume: the ceiling", {1000 * GiB, 500 * GiB}, 4 * GiB},
        {"a fuller volume: free space less 256 MiB", {1000 * GiB, 3 * GiB}, 3 * GiB - 256 * MiB},
        {"a small volume: less a fiftieth of it", {500 * MiB, 100 * MiB}, 90 * MiB},
        {"less free than the margin", {1000 * GiB, 200 * MiB}, 0},
        {"nothing free", {1000 * GiB, 0}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unpack_bound(c.space), c.bound) << c.name;
}

// The temporary folder lies on another volume, so the install must build the new bundle beside the
// old one, where the exchange stays on a single volume.
TEST_F(InstallOnVolume, TheWorkFolderIsBesideTheBundleWhenTheTemporaryFolderIsElsewhere) {
    Tmpfs volume(scratch_ / "vol", "size=8m,mode=0755");
    REQUIRE_MOUNTED(volume);
    const fs::path bundle = scratch_ / "vol/apps/Kelmora Trading.app";
    kelmora_test::make_bundle(bundle, "old");
    fs::path work;
    // Records the parent of the exchange's first path, which is the folder the new bundle was
    // built in.
    struct Spy : kelmora_test::ScriptedCalls {
        fs::path* work;
        int exchange(const fs::path& a, const fs::path& b) override {
            *work = a.parent_path();
            return ScriptedCalls::exchange(a, b);
        }
    } spy;
    spy.work = &work;
    auto done = platform::updater::install(kelmora_test::bundle_package("new"), bundle, accept,
                                           {.temp_dir = scratch_ / "tmp", .calls = &spy});
    ASSERT_TRUE(done) << done.error().describe();
    EXPECT_EQ(work, scratch_ / "vol/apps");
    EXPECT_EQ(kelmora_test::bundle_marker(bundle), "new");
    // The one extra entry is the bundle itself. A work folder or old bundle left beside it would
    // raise the count.
    EXPECT_EQ(listing(scratch_ / "vol/apps").size(), listing(bundle).size() + 1);
}

TEST_F(InstallOnVolume, NoFolderOnTheBundlesVolume) {
    // The bundle is a volume of its own: neither the temporary folder nor the
    // bundle's folder lies on it.
    const fs::path bundle = scratch_ / "apps/Kelmora Trading.app";
    // The bundle is its own mount point. Its parent folder and the temporary folder both sit on
    // the scratch volume, so a work folder could only be made inside the bundle.
    Tmpfs volume(bundle, "size=1m,mode=0755");
    REQUIRE_MOUNTED(volume);
    kelmora_test::make_bundle(bundle, "old");
    auto done =
        platform::updater::install(kelmora_test::bundle_package("new"), bundle, accept, {.temp_dir = scratch_ / "tmp"});
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message.find("volume"), std::string::npos) << done.error().message;
    EXPECT_EQ(kelmora_test::bundle_marker(bundle), "old");
    // The bundle's folder still holds only the bundle, and nothing was left in the temporary
    // folder either.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch_ / "apps"), fs::directory_iterator()), 1);
    EXPECT_TRUE(listing(scratch_ / "tmp").empty());
}

TEST_F(InstallOnVolume, NoRoomForTheTemporaryFolders) {
    // Every inode of the volume is in use, so no folder can be made on it.
    Tmpfs volume(scratch_ / "vol", "size=1m,nr_inodes=16,mode=0755");
    REQUIRE_MOUNTED(volume);
    const fs::path bundle = scratch_ / "vol/Kelmora Trading.app";
    kelmora_test::make_bundle(bundle, "old");
    // Folders are made until one fails. Sixty-four tries are more than 16 inodes allow, so the
    // loop ends on an error. A name that already exists returns false with no error and is
    // skipped.
    for (int i = 0; i < 64; ++i) {
        std::error_code ec;
        if (!fs::create_directory(scratch_ / "vol" / ("filler" + std::to_string(i)), ec) && ec) break;
    }
    const auto before = listing(scratch_ / "vol");
    auto done =
        platform::updater::install(kelmora_test::bundle_package("new"), bundle, accept, {.temp_dir = scratch_ / "vol"});
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message.find("temporary folder"), std::string::npos) << done.error().message;
    EXPECT_EQ(listing(scratch_ / "vol"), before);
}

TEST_F(InstallOnVolume, ABundleInAFolderOnlyRootMayWriteGoesStraightToTheAdministrator) {
    // The temporary folder is a volume of its own that everyone may write;
    // the bundle's folder belongs to root; the install runs as an ordinary
    // user, who unpacks nothing and only hands the package over.
    Tmpfs tmp(scratch_ / "tmpfs", "size=16m,mode=1777");
    REQUIRE_MOUNTED(tmp);
    const fs::path apps = scratch_ / "apps", bundle = apps / "Kelmora Trading.app";
    fs::create_directories(apps);
    // The test runs as root and leaves apps at 0755, so the ordinary user may read it but may not
    // write in it.
    fs::permissions(apps, fs::perms(0755));
    fs::create_directory(scratch_ / "home");
    kelmora_test::make_bundle(bundle, "old");
    const auto package = kelmora_test::bundle_package("new");
    struct Case {
        const char* name;
        bool administrator_agrees;
    };
    // The same hand-over is made whether the helper succeeds or the dialog is dismissed; only the
    // result differs.
    for (const Case c : {Case{"the helper succeeds", true}, Case{"the administrator dialog is dismissed", false}}) {
        SCOPED_TRACE(c.name);
        kelmora_test::AsUser user(scratch_ / "home");
        ASSERT_TRUE(user.active());
        kelmora_test::ScriptedCalls calls;
        if (c.administrator_agrees)
            calls.privileged = [&](const PrivilegedInstall& r) -> platform::Status {
                // The package handed over sits two levels under the temporary volume, in a folder
                // made there, and it holds the package bytes unchanged.
                EXPECT_EQ(r.package.parent_path().parent_path(), scratch_ / "tmpfs");
                EXPECT_EQ(kelmora_test::slurp(r.package), std::string(package.begin(), package.end()));
                return {};
            };

        auto done = platform::updater::install(
            package, bundle, accept, {.temp_dir = scratch_ / "tmpfs", .home_dir = scratch_ / "home", .calls = &calls},
            {"c2ln", "0.1.2"});
        EXPECT_EQ(static_cast<bool>(done), c.administrator_agrees);
        // The privileged install is called exactly once in both cases, including when the dialog
        // is dismissed.
        ASSERT_EQ(calls.privileged_calls.size(), 1u);
        EXPECT_EQ(calls.privileged_calls[0].bundle, bundle);
        EXPECT_EQ(calls.log, std::vector<std::string>{"privileged"}) << "no rename, no unpack, no flush";
        EXPECT_EQ(kelmora_test::bundle_marker(bundle), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
        // The handed-over copy of the package is removed whatever the outcome, and nothing is
        // written to the home folder.
        EXPECT_TRUE(listing(scratch_ / "tmpfs").empty());
        EXPECT_TRUE(listing(scratch_ / "home").empty());
    }
}
