// The install's roads through the seam: exchange, move, restore, the
// administrator install, and where the old bundle goes when it cannot go back.
#include "platform/updater/install.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "minisign_tool.hpp"
#include "platform/updater/privileged.hpp"
#include "scripted_calls.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using kelmora_test::listing;
using kelmora_test::ScriptedCalls;
using platform::updater::PrivilegedPaths;
using platform::updater::Stage;
using Listing = std::map<std::string, std::string>;

namespace {

const std::string bundle_name = "Kelmora Trading.app";
const std::string previous_name = "Kelmora Trading (previous version).app";

platform::updater::UpdateResult<void> accept(std::span<const std::uint8_t>) { return {}; }

// Runs the real administrator script directly; the tests run as root.
platform::Status run_script(const PrivilegedPaths& p) {
    int status = kelmora_test::run({"/bin/sh", "-c", std::string(platform::updater::privileged_install_script()),
                                    "kelmora-update-install", p.bundle, p.unpacked, p.backup_place});
    return status == 0 ? platform::Status{} : platform::fail("status " + std::to_string(status));
}

class Install : public testing::Test {
protected:
    Install() : scratch_("install") {
        for (auto dir : {"apps", "tmp", "home"}) fs::create_directory(scratch_ / dir);
        kelmora_test::make_bundle(bundle(), "old");
    }

    fs::path apps() const { return scratch_ / "apps"; }
    fs::path tmp() const { return scratch_ / "tmp"; }
    fs::path home() const { return scratch_ / "home"; }
    fs::path bundle() const { return apps() / bundle_name; }

    platform::updater::UpdateResult<void> install(const platform::updater::PackageCheck& check = accept) {
        return platform::updater::install(kelmora_test::bundle_package("new"), bundle(), check,
                                          {.temp_dir = tmp(), .home_dir = home(), .calls = &calls_});
    }

    void expect_old_bundle_in_place_and_nothing_left() {
        EXPECT_EQ(kelmora_test::bundle_marker(bundle()), "old");
        EXPECT_EQ(listing(apps()).size(), listing(bundle()).size() + 1);
        EXPECT_TRUE(listing(tmp()).empty());
        EXPECT_TRUE(listing(home()).empty());
    }

    void expect_new_bundle_in_place_and_nothing_left() {
        EXPECT_EQ(kelmora_test::bundle_marker(bundle()), "new");
        EXPECT_EQ(fs::status(bundle()).permissions(), fs::perms(0755));
        EXPECT_EQ(listing(apps()).size(), listing(bundle()).size() + 1);
        EXPECT_TRUE(listing(tmp()).empty());
        EXPECT_TRUE(listing(home()).empty());
    }

    kelmora_test::Scratch scratch_;
    ScriptedCalls calls_;
};

} // namespace

TEST_F(Install, ExchangesInOneStepAndTouchesTheBundle) {
    const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, bundle().c_str(), long_ago, 0), 0);
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);

    auto done = install();
    ASSERT_TRUE(done) << done.error().describe();
    EXPECT_EQ(calls_.log, (std::vector<std::string>{"exchange", "touch"}));
    EXPECT_EQ(calls_.touched, std::vector<fs::path>{bundle()});
    expect_new_bundle_in_place_and_nothing_left();
    struct stat st;
    ASSERT_EQ(::stat(bundle().c_str(), &st), 0);
    EXPECT_GE(st.st_mtim.tv_sec, std::chrono::system_clock::to_time_t(before));
}

TEST_F(Install, NothingIsTouchedWhenTheCheckFails) {
    const auto before = listing(scratch_.path());
    auto done = install([](std::span<const std::uint8_t>) -> platform::updater::UpdateResult<void> {
        return platform::updater::fail(Stage::signature, "the package does not match its signature");
    });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().stage, Stage::signature);
    EXPECT_TRUE(calls_.log.empty());
    EXPECT_EQ(listing(scratch_.path()), before);

    auto unchecked = platform::updater::install(kelmora_test::bundle_package("new"), bundle(), nullptr,
                                                {.temp_dir = tmp(), .home_dir = home(), .calls = &calls_});
    ASSERT_FALSE(unchecked);
    EXPECT_EQ(unchecked.error().stage, Stage::signature);
    EXPECT_EQ(listing(scratch_.path()), before);
}

TEST_F(Install, ABadPackageLeavesTheBundleAlone) {
    auto done = platform::updater::install(kelmora_test::TarGz().file("K.app/../../evil", "x").bytes(), bundle(),
                                           accept, {.temp_dir = tmp(), .home_dir = home(), .calls = &calls_});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().stage, Stage::install);
    EXPECT_TRUE(calls_.log.empty());
    expect_old_bundle_in_place_and_nothing_left();
}

TEST_F(Install, AMissingBundleFailsBeforeAnythingIsMade) {
    fs::remove_all(bundle());
    auto done = install();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().stage, Stage::install);
    EXPECT_TRUE(listing(tmp()).empty());
    EXPECT_TRUE(listing(apps()).empty());
}

TEST_F(Install, MovesWhenTheVolumeCannotExchange) {
    calls_.exchange_error = EINVAL;
    auto done = install();
    ASSERT_TRUE(done) << done.error().describe();
    EXPECT_EQ(calls_.log, (std::vector<std::string>{"exchange", "rename", "rename", "touch"}));
    expect_new_bundle_in_place_and_nothing_left();
}

TEST_F(Install, AFailedMoveIsUndone) {
    struct Case {
        const char* name;
        std::vector<int> rename_errors;
        std::size_t renames;
    };
    const Case cases[] = {
        {"the old bundle cannot leave", {EIO}, 1},
        {"the new bundle cannot come in", {0, EIO}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls_ = ScriptedCalls();
        calls_.exchange_error = EINVAL;
        calls_.rename_errors = c.rename_errors;
        auto done = install();
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().stage, Stage::install);
        EXPECT_NE(done.error().message.find("Input/output error"), std::string::npos) << done.error().message;
        EXPECT_EQ(std::count(calls_.log.begin(), calls_.log.end(), "rename"), static_cast<long>(c.renames));
        EXPECT_TRUE(calls_.privileged_calls.empty());
        expect_old_bundle_in_place_and_nothing_left();
    }
}

TEST_F(Install, AnOldBundleThatCannotGoBackIsKeptUnderThePreviousVersionName) {
    struct Case {
        const char* name;
        bool taken_beside, taken_at_home;
    };
    const Case cases[] = {
        {"beside the bundle", false, false},
        {"in the home folder", true, false},
        {"left in the backup folder", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(apps());
        fs::remove_all(home());
        fs::remove_all(tmp());
        for (auto dir : {apps(), home(), tmp()}) fs::create_directory(dir);
        kelmora_test::make_bundle(bundle(), "old");
        if (c.taken_beside) kelmora_test::spit(apps() / previous_name, "someone else's");
        if (c.taken_at_home) kelmora_test::spit(home() / previous_name, "someone else's");
        calls_ = ScriptedCalls();
        calls_.exchange_error = EINVAL;
        calls_.rename_errors = {0, EIO, EIO}; // the restore fails too

        auto done = install();
        ASSERT_FALSE(done);
        EXPECT_FALSE(fs::exists(bundle()));
        fs::path kept;
        if (!c.taken_beside) {
            kept = apps() / previous_name;
        } else if (!c.taken_at_home) {
            kept = home() / previous_name;
        } else {
            // Only the backup folder remains, holding the old bundle.
            std::vector<fs::path> left{fs::directory_iterator(tmp()), fs::directory_iterator()};
            ASSERT_EQ(left.size(), 1u);
            kept = left[0] / "old-bundle";
        }
        EXPECT_EQ(kelmora_test::bundle_marker(kept), "old");
        EXPECT_NE(done.error().message.find(kept.string()), std::string::npos) << done.error().message;
        if (c.taken_beside) {
            EXPECT_EQ(kelmora_test::slurp(apps() / previous_name), "someone else's");
        }
        if (c.taken_at_home) {
            EXPECT_EQ(kelmora_test::slurp(home() / previous_name), "someone else's");
        }
        if (!c.taken_at_home || !c.taken_beside) {
            EXPECT_TRUE(listing(tmp()).empty());
        }
    }
}

TEST_F(Install, DeniedPermissionTurnsToTheAdministratorInstall) {
    struct Case {
        const char* name;
        int exchange_error;
        std::vector<int> rename_errors;
    };
    const Case cases[] = {
        {"exchange refused", EACCES, {}},
        {"exchange not permitted", EPERM, {}},
        {"old bundle may not leave", EINVAL, {EACCES}},
        {"new bundle may not come in", EINVAL, {0, EACCES}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bundle());
        kelmora_test::make_bundle(bundle(), "old");
        calls_ = ScriptedCalls();
        calls_.exchange_error = c.exchange_error;
        calls_.rename_errors = c.rename_errors;
        calls_.privileged = [&](const PrivilegedPaths& p) {
            // Handed over: absolute paths, the new bundle ready at 0755, the
            // old one back in its place, the backup place free.
            EXPECT_EQ(p.bundle, bundle());
            EXPECT_TRUE(p.unpacked.is_absolute());
            EXPECT_EQ(kelmora_test::bundle_marker(p.unpacked), "new");
            EXPECT_EQ(fs::status(p.unpacked).permissions(), fs::perms(0755));
            EXPECT_EQ(kelmora_test::bundle_marker(p.bundle), "old");
            EXPECT_FALSE(fs::exists(p.backup_place));
            EXPECT_TRUE(fs::is_directory(p.backup_place.parent_path()));
            return run_script(p);
        };
        auto done = install();
        ASSERT_TRUE(done) << done.error().describe();
        EXPECT_EQ(calls_.privileged_calls.size(), 1u);
        EXPECT_EQ(calls_.log.back(), "touch");
        expect_new_bundle_in_place_and_nothing_left();
    }
}

TEST_F(Install, ADismissedAdministratorDialogLeavesTheOldBundle) {
    calls_.exchange_error = EACCES;
    auto done = install();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().stage, Stage::install);
    EXPECT_NE(done.error().message.find("dismissed"), std::string::npos);
    EXPECT_EQ(calls_.log, (std::vector<std::string>{"exchange", "privileged"}));
    expect_old_bundle_in_place_and_nothing_left();
}

TEST_F(Install, AnAdministratorInstallThatLosesTheOldBundleKeepsACopy) {
    calls_.exchange_error = EACCES;
    calls_.privileged = [](const PrivilegedPaths& p) {
        fs::rename(p.bundle, p.backup_place);
        return platform::fail("the administrator install failed with status 1");
    };
    auto done = install();
    ASSERT_FALSE(done);
    EXPECT_EQ(kelmora_test::bundle_marker(apps() / previous_name), "old");
    EXPECT_NE(done.error().message.find(previous_name), std::string::npos);
    EXPECT_TRUE(listing(tmp()).empty());
}

TEST_F(Install, ABundlePathWithATrailingSlash) {
    auto done = platform::updater::install(kelmora_test::bundle_package("new"), apps() / (bundle_name + "/"), accept,
                                      {.temp_dir = tmp(), .home_dir = home(), .calls = &calls_});
    ASSERT_TRUE(done) << done.error().describe();
    EXPECT_EQ(kelmora_test::bundle_marker(bundle()), "new");
    EXPECT_EQ(calls_.touched.back(), bundle());
}

namespace {

// Runs the rest of a test as an ordinary user, for what root would get past.
class AsUser {
public:
    explicit AsUser(const fs::path& owned) {
        if (::geteuid() != 0) return;
        for (auto it = fs::recursive_directory_iterator(owned); it != fs::recursive_directory_iterator(); ++it)
            ::lchown(it->path().c_str(), uid, gid);
        ::lchown(owned.c_str(), uid, gid);
        active_ = ::setegid(gid) == 0 && ::seteuid(uid) == 0;
    }
    ~AsUser() {
        if (active_) {
            ::seteuid(0);
            ::setegid(0);
        }
    }
    bool active() const { return active_ || ::geteuid() != 0; }

private:
    static constexpr uid_t uid = 65534;
    static constexpr gid_t gid = 65534;
    bool active_ = false;
};

} // namespace

TEST_F(Install, ReadOnlyFoldersOfThePackageDoNotOutliveTheInstall) {
    auto package = kelmora_test::TarGz()
                       .folder("K.app/", 0755)
                       .folder("K.app/Contents/", 0555)
                       .folder("K.app/Contents/MacOS/", 0500)
                       .file("K.app/Contents/MacOS/app", "new", 0555)
                       .bytes();
    AsUser user(scratch_.path());
    if (!user.active()) GTEST_SKIP() << "cannot drop to an ordinary user";
    // Installed once (the old bundle is now read-only too), then a move that fails.
    ASSERT_TRUE(platform::updater::install(package, bundle(), accept,
                                           {.temp_dir = tmp(), .home_dir = home(), .calls = &calls_}));
    ASSERT_TRUE(listing(tmp()).empty());
    calls_.exchange_error = EINVAL;
    calls_.rename_errors = {0, EIO};
    auto done = platform::updater::install(package, bundle(), accept,
                                           {.temp_dir = tmp(), .home_dir = home(), .calls = &calls_});
    ASSERT_FALSE(done);
    EXPECT_EQ(kelmora_test::bundle_marker(bundle()), "new");
    EXPECT_TRUE(listing(tmp()).empty());
}
