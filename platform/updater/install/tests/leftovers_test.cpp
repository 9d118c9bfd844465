// What the next pass clears of the work folders that earlier installs left
// behind: only this user's, only ours, never through a link, never one that
// a running install holds or that still keeps an old bundle.
#include "platform/updater/install.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/unique_fd.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

// Builds one of each kind of candidate across the temporary folder, the data folder and the
// bundle's folder, runs a single pass, and checks with symlink_status, so a link is judged as a
// link and not by its target.
TEST(Leftovers, OnlyThisUsersIdleWorkFoldersGo) {
    kelmora_test::Scratch scratch("leftovers");
    const fs::path tmp = scratch / "tmp", apps = scratch / "apps", data = scratch / "data";
    const fs::path elsewhere = scratch / "elsewhere";
    for (const auto& dir : {tmp, apps, data, elsewhere})
        fs::create_directory(dir);
    const fs::path bundle = apps / "Kelmora Trading.app";
    kelmora_test::make_bundle(bundle, "installed");
    kelmora_test::make_bundle(elsewhere / "target", "not ours to touch");

    // The kinds are: a folder with a read-only tree in it, an empty folder, a backup folder still
    // holding a bundle, a link to a folder elsewhere, a plain file, a folder under an exclusive
    // flock, and a folder owned by the other user.
    enum class Kind { work, empty, holding_old_bundle, link, file, held, other_user };
    struct Case {
        fs::path path;
        Kind kind;
        bool gone;
    };
    // The other user's folder is only made when running as root, since only root can chown to that
    // user.
    const bool root = ::geteuid() == 0;
    // The names that stay include a seven-character suffix, a suffix with punctuation, a different
    // prefix, the "stage" kind, and one folder in scratch, which is none of the places given to
    // the pass. The third place comes from the bundle's parent folder, not from the options.
    std::vector<Case> cases = {
        {tmp / "kelmora-update-unpack-a1B2c3", Kind::work, true},
        {apps / "kelmora-update-unpack-Zz9yX8", Kind::work, true},
        {data / "kelmora-update-copy-q1w2e3", Kind::work, true},
        {tmp / "kelmora-update-backup-r4t5y6", Kind::empty, true},
        {apps / "kelmora-update-backup-u7i8o9", Kind::holding_old_bundle, false},
        {tmp / "kelmora-update-unpack-p0o9i8", Kind::link, false},
        {tmp / "kelmora-update-unpack-l1k2j3", Kind::file, false},
        {tmp / "kelmora-update-unpack-h3ld00", Kind::held, false},
        {tmp / "kelmora-update-unpack-7chars7", Kind::work, false},
        {tmp / "kelmora-update-unpack-a-b_c!", Kind::work, false},
        {tmp / "kelmora-updater-abcdef", Kind::work, false},
        {apps / "kelmora-update-stage-abcdef", Kind::work, false},
        {scratch / "kelmora-update-unpack-n0tath", Kind::work, false}, // not a place installs use
    };
    if (root) cases.push_back({tmp / "kelmora-update-unpack-0thers", Kind::other_user, false});

    std::vector<platform::UniqueFd> holds;
    for (const auto& c : cases) {
        switch (c.kind) {
        case Kind::work:
        case Kind::other_user:
            kelmora_test::make_bundle(c.path / "tree", "leftover");
            // For a user other than root, a removal that does not first make Contents writable
            // again cannot delete what is inside it.
            fs::permissions(c.path / "tree/Contents", fs::perms(0500)); // read-only, as a package may make it
            if (c.kind == Kind::other_user) {
                // lchown changes each entry itself and never follows a link.
                for (const auto& e : fs::recursive_directory_iterator(c.path))
                    ASSERT_EQ(::lchown(e.path().c_str(), kelmora_test::AsUser::uid, kelmora_test::AsUser::gid), 0);
                ASSERT_EQ(::lchown(c.path.c_str(), kelmora_test::AsUser::uid, kelmora_test::AsUser::gid), 0);
            }
            break;
        case Kind::empty:
            fs::create_directory(c.path);
            break;
        case Kind::holding_old_bundle:
            kelmora_test::make_bundle(c.path / "old-bundle", "previous");
            break;
        case Kind::link:
            fs::create_directory_symlink(elsewhere / "target", c.path);
            break;
        case Kind::file:
            kelmora_test::spit(c.path, "a file");
            break;
        case Kind::held:
            fs::create_directory(c.path);
            // The descriptor is kept in holds until the test ends, so the exclusive lock lasts
            // through the pass, as a running install's would.
            holds.emplace_back(::open(c.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_EQ(::flock(holds.back().get(), LOCK_EX), 0);
            break;
        }
    }

    platform::updater::remove_leftover_work_folders(bundle, {.temp_dir = tmp, .data_dir = data});
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), !c.gone) << c.path;
    EXPECT_EQ(kelmora_test::bundle_marker(bundle), "installed");
    // The link's target and the bundle kept in the backup folder must come through untouched.
    EXPECT_EQ(kelmora_test::bundle_marker(elsewhere / "target"), "not ours to touch");
    EXPECT_EQ(kelmora_test::bundle_marker(apps / "kelmora-update-backup-u7i8o9/old-bundle"), "previous");
    // Gives back write permission on every surviving read-only tree, so that the scratch folder
    // can be removed afterwards.
    for (const auto& c : cases)
        if (fs::is_directory(fs::symlink_status(c.path / "tree/Contents")))
            fs::permissions(c.path / "tree/Contents", fs::perms(0755));
}
