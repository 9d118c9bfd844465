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
#include "scripted_calls.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using kelmora_test::listing;
using kelmora_test::ScriptedCalls;
using platform::updater::PrivilegedInstall;
using platform::updater::Stage;
using Listing = std::map<std::string, std::string>;

namespace {

const std::string bundle_name = "Kelmora Trading.app";
// The name under which an old bundle is kept when it can be neither replaced nor restored.
const std::string previous_name = "Kelmora Trading (previous version).app";

// A package check that accepts every package.
platform::updater::UpdateResult<void> accept(std::span<const std::uint8_t>) {
    return {};
}

// The log without the flushes, for tests about the roads alone.
std::vector<std::string> swaps(const std::vector<std::string>& log) {
    // Drops every entry starting with "flush": {"flush volume", "exchange", "flush folder",
    // "touch"} becomes {"exchange", "touch"}.
    std::vector<std::string> out;
    for (const auto& call : log)
        if (!call.starts_with("flush")) out.push_back(call);
    return out;
}

// Sets up apps holding an old bundle next to empty tmp, home and data folders. calls_ scripts the
// system calls and records each one.
class Install : public testing::Test {
  protected:
    Install() : scratch_("install") {
        for (auto dir : {"apps", "tmp", "home", "data"})
            fs::create_directory(scratch_ / dir);
        kelmora_test::make_bundle(bundle(), "old");
    }

    fs::path apps() const { return scratch_ / "apps"; }
    fs::path tmp() const { return scratch_ / "tmp"; }
    fs::path home() const { return scratch_ / "home"; }
    fs::path data() const { return scratch_ / "data"; }
    fs::path bundle() const { return apps() / bundle_name; }

    // The default provenance is the signature and version that the administrator's helper would
    // receive.
    platform::updater::UpdateResult<void> install(const platform::updater::PackageCheck& check = accept,
                                                  const platform::updater::Provenance& provenance = {"c2ln", "0.1.2"}) {
        return platform::updater::install(kelmora_test::bundle_package("new"), bundle(), check,
                                          {.temp_dir = tmp(), .home_dir = home(), .calls = &calls_}, provenance);
    }

    void expect_old_bundle_in_place_and_nothing_left() {
        EXPECT_EQ(kelmora_test::bundle_marker(bundle()), "old");
        // listing counts nested entries, so this count holds only when apps contains the bundle
        // and its contents and nothing else.
        EXPECT_EQ(listing(apps()).size(), listing(bundle()).size() + 1);
        EXPECT_TRUE(listing(tmp()).empty());
        EXPECT_TRUE(listing(home()).empty());
    }

    void expect_new_bundle_in_place_and_nothing_left() {
        EXPECT_EQ(kelmora_test::bundle_marker(bundle()), "new");
        // The new bundle's folder ends up with mode 0755.
        EXPECT_EQ(fs::status(bundle()).permissions(), fs::perms(0755));
        EXPECT_EQ(listing(apps()).size(), listing(bundle()).size() + 1);
        EXPECT_TRUE(listing(tmp()).empty());
        EXPECT_TRUE(listing(home()).empty());
    }

    // The old bundle in place again, and calls that have not failed yet.
    void start_over() {
        fs::remove_all(bundle());
        kelmora_test::make_bundle(bundle(), "old");
        // A fresh ScriptedCalls also clears the log, the scripted errors and any callbacks.
        calls_ = ScriptedCalls();
    }

    // How many copies of the old bundle's executable the temporary folder holds.
    std::size_t old_bundles_in_tmp() const {
        std::size_t n = 0;
        for (const auto& entry : fs::recursive_directory_iterator(tmp()))
            n += entry.path().filename() == "app" && kelmora_test::slurp(entry.path()) == "old";
        return n;
    }

    kelmora_test::Scratch scratch_;
    ScriptedCalls calls_;
};

} // namespace

TEST_F(Install, ExchangesInOneStepAndTouchesTheBundle) {
    // Both timestamps are set far before now, so the touch is visible. Subtracting two seconds
    // from `before` allows for coarse timestamps.
    const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, bundle().c_str(), long_ago, 0), 0);
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);

    auto done = install();
    ASSERT_TRUE(done) << done.error().describe();
    // The exchange succeeds, so no rename is needed, and the bundle is touched once.
    EXPECT_EQ(swaps(calls_.log), (std::vector<std::string>{"exchange", "touch"}));
    EXPECT_EQ(calls_.touched, std::vector<fs::path>{bundle()});
    expect_new_bundle_in_place_and_nothing_left();
    struct stat st;
    ASSERT_EQ(::stat(bundle().c_str(), &st), 0);
    EXPECT_GE(st.st_mtim.tv_sec, std::chrono::system_clock::to_time_t(before));
}

TEST_F(Install, NothingIsTouchedWhenTheCheckFails) {
    const auto before = listing(scratch_.path());
    auto done = install([](std::span<const std::uint8_t>) -> platform::updater::UpdateResult<void> {
        // The check refuses at the signature stage, before anything is unpacked.
        return platform::updater::fail(Stage::signature, "the package does not match its signature");
    });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().stage, Stage::signature);
    EXPECT_TRUE(calls_.log.empty());
    EXPECT_EQ(listing(scratch_.path()), before);

    // A null check is also refused at the signature stage.
    auto unchecked = platform::updater::install(kelmora_test::bundle_package("new"), bundle(), nullptr,
                                                {.temp_dir = tmp(), .home_dir = home(), .calls = &calls_});
    ASSERT_FALSE(unchecked);
    EXPECT_EQ(unchecked.error().stage, Stage::signature);
    EXPECT_EQ(listing(scratch_.path()), before);
}

TEST_F(Install, ABadPackageLeavesTheBundleAlone) {
    // An entry whose path climbs out of the bundle with ".." is refused at the install stage. No
    // scripted call runs and nothing stays in tmp.
    auto done = platform::updater::install(kelmora_test::TarGz().file("K.app/../../evil", "x").bytes(), bundle(),
                                           accept, {.temp_dir = tmp(), .home_dir = home(), .calls = &calls_});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().stage, Stage::install);
    EXPECT_TRUE(calls_.log.empty());
    expect_old_bundle_in_place_and_nothing_left();
}

TEST_F(Install, AMissingBundleFailsBeforeAnythingIsMade) {
    // Without a bundle the install fails before making any work folder.
    fs::remove_all(bundle());
    auto done = install();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().stage, Stage::install);
    EXPECT_TRUE(listing(tmp()).empty());
    EXPECT_TRUE(listing(apps()).empty());
}

TEST_F(Install, MovesWhenTheVolumeCannotExchange) {
    // EINVAL from the exchange makes the install fall back to two renames: the old bundle out,
    // then the new one in.
    calls_.exchange_error = EINVAL;
    auto done = install();
    ASSERT_TRUE(done) << done.error().describe();
    EXPECT_EQ(swaps(calls_.log), (std::vector<std::string>{"exchange", "rename", "rename", "touch"}));
    expect_new_bundle_in_place_and_nothing_left();
}

TEST_F(Install, TheNewBundleReachesTheDiskBeforeTheSwapAndTheSwapBeforeTheOldBundleGoes) {
    struct Case {
        const char* name;
        int exchange_error;
        std::vector<std::string> swap;
    };
    const Case cases[] = {
        {"exchange", 0, {"exchange"}},
        {"move", EINVAL, {"exchange", "rename", "rename"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_over();
        calls_.exchange_error = c.exchange_error;
        std::size_t old_bundles_at_last_flush = 0;
        // Samples the state at the moment apps is flushed.
        calls_.on_flush = [&](const fs::path& path) {
            // Only the flush of apps counts. At that point exactly one copy of the old bundle must
            // still sit in tmp.
            if (path == apps()) old_bundles_at_last_flush = old_bundles_in_tmp();
        };
        auto done = install();
        ASSERT_TRUE(done) << done.error().describe();

        // The unpacked tree as a whole, then the new bundle's folder once
        // more with its final mode; the swap; then the bundle's folder,
        // while the old bundle is still there.
        std::vector<std::string> expected{"flush volume", "flush folder"};
        expected.insert(expected.end(), c.swap.begin(), c.swap.end());
        expected.insert(expected.end(), {"flush folder", "touch"});
        EXPECT_EQ(calls_.log, expected);
        // Exactly three flushes: the unpacked tree's volume, the unpacked folder itself, then
        // apps.
        ASSERT_EQ(calls_.flushed.size(), 3u);
        const fs::path unpacked = calls_.flushed[0];
        EXPECT_EQ(unpacked.parent_path(), tmp());
        EXPECT_EQ(calls_.flushed[1], unpacked);
        EXPECT_EQ(calls_.flushed[2], apps());
        EXPECT_EQ(old_bundles_at_last_flush, 1u);
        expect_new_bundle_in_place_and_nothing_left();
    }
}

// flush_errors are used in order, one per flush: {0, EIO} lets the first flush succeed and fails
// the second.
TEST_F(Install, AFailedFlush) {
    struct Case {
        const char* name;
        std::vector<int> flush_errors;
        bool installed;
    };
    const Case cases[] = {
        // Nothing has moved yet: the install fails and leaves all as it was.
        {"of the unpacked tree", {EIO}, false},
        {"of the new bundle's folder", {0, EIO}, false},
        // The swap is done but not known to be on the disk: the new bundle
        // stays, and so does the old one, for the next pass to clear.
        {"after the swap", {0, 0, EIO}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // tmp is recreated because the "after the swap" case leaves the old bundle there.
        fs::remove_all(tmp());
        fs::create_directory(tmp());
        start_over();
        calls_.flush_errors = c.flush_errors;
        auto done = install();
        if (!c.installed) {
            ASSERT_FALSE(done);
            // The message carries the text of the EIO error.
            EXPECT_NE(done.error().message.find("Input/output error"), std::string::npos) << done.error().message;
            EXPECT_EQ(std::count(calls_.log.begin(), calls_.log.end(), "exchange"), 0);
            expect_old_bundle_in_place_and_nothing_left();
            continue;
        }
        ASSERT_TRUE(done) << done.error().describe();
        EXPECT_EQ(kelmora_test::bundle_marker(bundle()), "new");
        // The old bundle stays in tmp after the third flush fails. remove_leftover_work_folders
        // then clears it.
        EXPECT_EQ(old_bundles_in_tmp(), 1u);
        platform::updater::remove_leftover_work_folders(bundle(), {.temp_dir = tmp()});
        EXPECT_TRUE(listing(tmp()).empty());
    }
}

TEST_F(Install, AFailedMoveIsUndone) {
    struct Case {
        const char* name;
        std::vector<int> rename_errors;
        std::size_t renames;
    };
    // With {EIO}, the first rename fails and nothing moves. With {0, EIO}, the old bundle leaves,
    // the new one fails to come in, and a third rename brings the old bundle back.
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
        // EIO is not a permission error, so the administrator's helper is never asked.
        EXPECT_TRUE(calls_.privileged_calls.empty());
        expect_old_bundle_in_place_and_nothing_left();
    }
}

TEST_F(Install, AnOldBundleThatCannotGoBackIsKeptUnderThePreviousVersionName) {
    // The order in which places are tried for the kept bundle: beside the bundle, the home folder,
    // the data folder, and finally the backup folder in tmp.
    enum class Place { beside, home, data, backup };
    struct Case {
        const char* name;
        std::vector<Place> taken; // someone else's file has the name there
        bool data_elsewhere;      // the data folder lies on another volume
        Place kept;
    };
    const Case cases[] = {
        {"beside the bundle", {}, false, Place::beside},
        {"in the home folder", {Place::beside}, false, Place::home},
        {"in the program's data folder", {Place::beside, Place::home}, false, Place::data},
        {"copied into the program's data folder on another volume", {Place::beside, Place::home}, true, Place::data},
        {"left in the backup folder", {Place::beside, Place::home, Place::data}, false, Place::backup},
    };
    const auto folder = [&](Place p) { return p == Place::beside ? apps() : p == Place::home ? home() : data(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto dir : {apps(), home(), tmp(), data()}) {
            fs::remove_all(dir);
            fs::create_directory(dir);
        }
        kelmora_test::make_bundle(bundle(), "old");
        // Each taken place gets a plain file under the previous-version name, which must not be
        // overwritten.
        for (Place p : c.taken)
            kelmora_test::spit(folder(p) / previous_name, "someone else's");
        calls_ = ScriptedCalls();
        calls_.exchange_error = EINVAL;
        // The old bundle leaves, the new one cannot come in, and moving the old one back fails
        // too.
        calls_.rename_errors = {0, EIO, EIO}; // the restore fails too
        // Makes data look like another volume, so the old bundle must be copied there rather than
        // renamed.
        if (c.data_elsewhere) calls_.other_volumes = {data()};

        auto done =
            platform::updater::install(kelmora_test::bundle_package("new"), bundle(), accept,
                                       {.temp_dir = tmp(), .home_dir = home(), .data_dir = data(), .calls = &calls_});
        ASSERT_FALSE(done);
        // Both moves failed, so nothing sits at the bundle's path.
        EXPECT_FALSE(fs::exists(bundle()));
        fs::path kept;
        if (c.kept != Place::backup) {
            kept = folder(c.kept) / previous_name;
            EXPECT_TRUE(listing(tmp()).empty());
        } else {
            // Only the backup folder remains, holding the old bundle.
            std::vector<fs::path> left{fs::directory_iterator(tmp()), fs::directory_iterator()};
            ASSERT_EQ(left.size(), 1u);
            kept = left[0] / "old-bundle";
        }
        EXPECT_EQ(kelmora_test::bundle_marker(kept), "old");
        // The kept copy keeps the 0755 mode of the old bundle's folders.
        EXPECT_EQ(fs::status(kept / "Contents/MacOS").permissions(), fs::perms(0755));
        // The error message names where the old bundle was kept.
        EXPECT_NE(done.error().message.find(kept.string()), std::string::npos) << done.error().message;
        for (Place p : c.taken)
            EXPECT_EQ(kelmora_test::slurp(folder(p) / previous_name), "someone else's");
        // Nothing half-made is left in the data folder.
        for (const auto& entry : fs::directory_iterator(data()))
            EXPECT_EQ(entry.path().filename(), previous_name);

        // The next pass leaves a kept old bundle alone.
        platform::updater::remove_leftover_work_folders(bundle(), {.temp_dir = tmp(), .data_dir = data()});
        EXPECT_EQ(kelmora_test::bundle_marker(kept), "old");
    }
}

TEST_F(Install, DeniedPermissionTurnsToTheAdministratorsHelper) {
    struct Case {
        const char* name;
        int exchange_error;
        std::vector<int> rename_errors;
    };
    // EACCES or EPERM from either the exchange or a rename hands the install to the helper.
    const Case cases[] = {
        {"exchange refused", EACCES, {}},
        {"exchange not permitted", EPERM, {}},
        {"old bundle may not leave", EINVAL, {EACCES}},
        {"new bundle may not come in", EINVAL, {0, EACCES}},
    };
    const auto package = kelmora_test::bundle_package("new");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_over();
        calls_.exchange_error = c.exchange_error;
        calls_.rename_errors = c.rename_errors;
        // Checks the request at the moment of handover.
        calls_.privileged = [&](const PrivilegedInstall& r) -> platform::Status {
            // Handed over: the bundle in its place, this user's copy of the
            // package and what the helper checks it against; nothing unpacked.
            EXPECT_EQ(r.bundle, bundle());
            EXPECT_EQ(kelmora_test::bundle_marker(r.bundle), "old");
            EXPECT_TRUE(r.package.is_absolute());
            // The package copy sits in a work folder directly under tmp.
            EXPECT_EQ(r.package.parent_path().parent_path(), tmp());
            EXPECT_EQ(kelmora_test::slurp(r.package), std::string(package.begin(), package.end()));
            EXPECT_EQ(r.signature, "c2ln");
            EXPECT_EQ(r.version, "0.1.2");
            return {};
        };
        auto done = platform::updater::install(
            package, bundle(), accept, {.temp_dir = tmp(), .home_dir = home(), .calls = &calls_}, {"c2ln", "0.1.2"});
        ASSERT_TRUE(done) << done.error().describe();
        // The helper is asked exactly once.
        EXPECT_EQ(calls_.privileged_calls.size(), 1u);
        // The stand-in changed nothing; all this user made is gone.
        expect_old_bundle_in_place_and_nothing_left();
    }
}

TEST_F(Install, AFailedAdministratorInstallSaysWhyAndLeavesNothing) {
    // No privileged callback is scripted here, and the install's error is expected to mention a
    // dismissal.
    calls_.exchange_error = EACCES;
    auto dismissed = install();
    ASSERT_FALSE(dismissed);
    EXPECT_EQ(dismissed.error().stage, Stage::install);
    EXPECT_NE(dismissed.error().message.find("dismissed"), std::string::npos);
    EXPECT_EQ(swaps(calls_.log), (std::vector<std::string>{"exchange", "privileged"}));
    expect_old_bundle_in_place_and_nothing_left();

    // Without the signature there is nothing the helper could check.
    start_over();
    calls_.exchange_error = EACCES;
    // An empty provenance carries no signature, so the helper is never asked.
    auto unsigned_package = install(accept, {});
    ASSERT_FALSE(unsigned_package);
    EXPECT_NE(unsigned_package.error().message.find("signature"), std::string::npos);
    EXPECT_TRUE(calls_.privileged_calls.empty());
    expect_old_bundle_in_place_and_nothing_left();
}

TEST_F(Install, ABundlePathWithATrailingSlash) {
    // The trailing slash is dropped: the bundle that is installed and touched is the path without
    // it.
    auto done = platform::updater::install(kelmora_test::bundle_package("new"), apps() / (bundle_name + "/"), accept,
                                           {.temp_dir = tmp(), .home_dir = home(), .calls = &calls_});
    ASSERT_TRUE(done) << done.error().describe();
    EXPECT_EQ(kelmora_test::bundle_marker(bundle()), "new");
    EXPECT_EQ(calls_.touched.back(), bundle());
}

TEST_F(Install, ReadOnlyFoldersOfThePackageDoNotOutliveTheInstall) {
    // Folders of mode 0555 and 0500 stop their owner from removing what they hold until they are
    // opened up.
    auto package = kelmora_test::TarGz()
                       .folder("K.app/", 0755)
                       .folder("K.app/Contents/", 0555)
                       .folder("K.app/Contents/MacOS/", 0500)
                       .file("K.app/Contents/MacOS/app", "new", 0555)
                       .bytes();
    // Permission bits do not bind a superuser, so the test only means something as an ordinary
    // user, and it is skipped otherwise.
    kelmora_test::AsUser user(scratch_.path());
    if (!user.active()) GTEST_SKIP() << "cannot drop to an ordinary user";
    // Installed once (the old bundle is now read-only too), then a move that fails.
    ASSERT_TRUE(platform::updater::install(package, bundle(), accept,
                                           {.temp_dir = tmp(), .home_dir = home(), .calls = &calls_}));
    ASSERT_TRUE(listing(tmp()).empty());
    calls_.exchange_error = EINVAL;
    // The second install fails after the old, now read-only, bundle has left, so that bundle goes
    // back. The read-only trees left in tmp must still be removed.
    calls_.rename_errors = {0, EIO};
    auto done = platform::updater::install(package, bundle(), accept,
                                           {.temp_dir = tmp(), .home_dir = home(), .calls = &calls_});
    ASSERT_FALSE(done);
    EXPECT_EQ(kelmora_test::bundle_marker(bundle()), "new");
    EXPECT_TRUE(listing(tmp()).empty());
}
