// The install on small real file systems (tmpfs, mounted by the test, which
// needs root): a disk that fills up, and the choice of the work folder.
#include "platform/updater/install.hpp"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include "scripted_calls.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using kelmora_test::listing;
using kelmora_test::TarGz;

namespace {

platform::updater::UpdateResult<void> accept(std::span<const std::uint8_t>) { return {}; }

class Tmpfs {
public:
    Tmpfs(fs::path at, const std::string& options) : at_(std::move(at)) {
        fs::create_directories(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~Tmpfs() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

#define REQUIRE_MOUNTED(volume)                                                                                \
    if (!(volume).mounted()) GTEST_SKIP() << "mounting a tmpfs needs root (CAP_SYS_ADMIN)"

std::uint64_t free_blocks(const fs::path& path) {
    struct statvfs st;
    ::statvfs(path.c_str(), &st);
    return st.f_bfree;
}

class InstallOnVolume : public testing::Test {
protected:
    InstallOnVolume() : scratch_("volume") { fs::create_directory(scratch_ / "tmp"); }
    kelmora_test::Scratch scratch_;
};

} // namespace

TEST_F(InstallOnVolume, AFullDiskLeavesTheBundleAsItWas) {
    Tmpfs volume(scratch_ / "vol", "size=2m,mode=0755");
    REQUIRE_MOUNTED(volume);
    const fs::path bundle = scratch_ / "vol/apps/Kelmora Trading.app";
    kelmora_test::make_bundle(bundle, "old");
    const auto before = listing(scratch_ / "vol");
    const auto free_before = free_blocks(scratch_ / "vol");

    // 8 MiB of zeros compress to a few KiB, and do not fit in 2 MiB.
    auto package = TarGz()
                       .folder("Kelmora Trading.app/")
                       .file("Kelmora Trading.app/Contents/MacOS/app", "new", 0755)
                       .file("Kelmora Trading.app/Contents/Resources/big", std::string(8 << 20, '\0'))
                       .bytes();
    ASSERT_LT(package.size(), 64u << 10);
    auto done = platform::updater::install(package, bundle, accept, {.temp_dir = scratch_ / "tmp"});
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message.find("No space left on device"), std::string::npos) << done.error().message;
    EXPECT_EQ(listing(scratch_ / "vol"), before);
    EXPECT_EQ(free_blocks(scratch_ / "vol"), free_before);
}

TEST_F(InstallOnVolume, TheWorkFolderIsBesideTheBundleWhenTheTemporaryFolderIsElsewhere) {
    Tmpfs volume(scratch_ / "vol", "size=8m,mode=0755");
    REQUIRE_MOUNTED(volume);
    const fs::path bundle = scratch_ / "vol/apps/Kelmora Trading.app";
    kelmora_test::make_bundle(bundle, "old");
    fs::path work;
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
    EXPECT_EQ(listing(scratch_ / "vol/apps").size(), listing(bundle).size() + 1);
}

TEST_F(InstallOnVolume, NoFolderOnTheBundlesVolume) {
    // The bundle is a volume of its own: neither the temporary folder nor the
    // bundle's folder lies on it.
    const fs::path bundle = scratch_ / "apps/Kelmora Trading.app";
    Tmpfs volume(bundle, "size=1m,mode=0755");
    REQUIRE_MOUNTED(volume);
    kelmora_test::make_bundle(bundle, "old");
    auto done = platform::updater::install(kelmora_test::bundle_package("new"), bundle, accept,
                                           {.temp_dir = scratch_ / "tmp"});
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message.find("volume"), std::string::npos) << done.error().message;
    EXPECT_EQ(kelmora_test::bundle_marker(bundle), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch_ / "apps"), fs::directory_iterator()), 1);
    EXPECT_TRUE(listing(scratch_ / "tmp").empty());
}

TEST_F(InstallOnVolume, NoRoomForTheTemporaryFolders) {
    // Every inode of the volume is in use, so no folder can be made on it.
    Tmpfs volume(scratch_ / "vol", "size=1m,nr_inodes=16,mode=0755");
    REQUIRE_MOUNTED(volume);
    const fs::path bundle = scratch_ / "vol/Kelmora Trading.app";
    kelmora_test::make_bundle(bundle, "old");
    for (int i = 0; i < 64; ++i) {
        std::error_code ec;
        if (!fs::create_directory(scratch_ / "vol" / ("filler" + std::to_string(i)), ec) && ec) break;
    }
    const auto before = listing(scratch_ / "vol");
    auto done = platform::updater::install(kelmora_test::bundle_package("new"), bundle, accept,
                                           {.temp_dir = scratch_ / "vol"});
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message.find("temporary folder"), std::string::npos) << done.error().message;
    EXPECT_EQ(listing(scratch_ / "vol"), before);
}
