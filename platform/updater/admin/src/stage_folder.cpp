/*
 * Works on folder trees by descriptor alone. names_in lists one folder, and walk descends depth
 * first, visiting each folder's entries before the folder itself; that order lets remove_contents
 * delete a folder once it is empty and lets give_owner change each entry without following links.
 * StageFolder::make removes a leftover stage only when it is root's real folder that no live run
 * has locked, then creates and locks a fresh one, and the destructor deletes it unless keep() was
 * called.
 */
#include "stage_folder.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/updater/administrator_install.hpp"

namespace platform::updater {
namespace {

// Far deeper than any bundle; a tree deeper than this is not walked.
constexpr int deepest = 128;

std::string errno_text(int e) {
    return std::strerror(e);
}

Result<std::vector<std::string>> names_in(int dir) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // handed over and the caller's dir stays open.
    const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return platform::fail(errno_text(errno));
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        const int e = errno;
        ::close(copy);
        return platform::fail(errno_text(e));
    }
    ::rewinddir(listing);
    std::vector<std::string> names;
    // All names are collected before walk acts on any of them, so unlinking entries during the
    // visit does not disturb the listing.
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

UniqueFd open_folder_at(int dir, const char* name) {
    return UniqueFd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The top folder is depth 0, so a folder nested 129 levels down fails the whole walk.
template <class Visit> Status walk(int dir, int depth, const Visit& visit) {
    if (depth > deepest) return platform::fail("the tree is too deep");
    auto names = names_in(dir);
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
        struct stat st;
        // Not following links, a link to a folder is stat'ed as a link and visited as a plain
        // entry, never opened or descended into.
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return platform::fail(name + ": " + errno_text(errno));
        if (S_ISDIR(st.st_mode)) {
            UniqueFd child = open_folder_at(dir, name.c_str());
            if (!child) return platform::fail(name + ": " + errno_text(errno));
            if (auto done = walk(child.get(), depth + 1, visit); !done) return done;
        }
        // Called after the recursion, so a folder's contents are handled before the folder.
        if (auto done = visit(dir, name, S_ISDIR(st.st_mode)); !done) return done;
    }
    return {};
}

} // namespace

Status remove_contents(int dir) {
    return walk(dir, 0, [](int parent, const std::string& name, bool folder) -> Status {
        if (::unlinkat(parent, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0)
            return platform::fail(name + ": " + errno_text(errno));
        return {};
    });
}

Status give_owner(int dir, uid_t uid, gid_t gid) {
    auto done = walk(dir, 0, [uid, gid](int parent, const std::string& name, bool) -> Status {
        if (::fchownat(parent, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
            return platform::fail(name + ": " + errno_text(errno));
        return {};
    });
    if (!done) return done;
    // walk reaches only entries below dir, so dir itself is changed here, last.
    if (::fchown(dir, uid, gid) != 0) return platform::fail(errno_text(errno));
    return {};
}

Result<StageFolder> StageFolder::make(int parent) {
    const char* name = stage_folder_name.data();
    struct stat st;
    // The leftover must be a real folder owned by root; a link or a folder of another owner under
    // this name is refused.
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Only the administrator writes here, so this is a killed run's
        // stage; anything else with the name is not ours to remove.
        if (!S_ISDIR(st.st_mode) || st.st_uid != 0)
            return platform::fail(std::string("something other than an earlier stage folder is named ") + name);
        UniqueFd left = open_folder_at(parent, name);
        struct stat held;
        // Matching device and inode shows the folder opened is the one just examined and not
        // something put in its place in between.
        if (!left || ::fstat(left.get(), &held) != 0 || held.st_ino != st.st_ino || held.st_dev != st.st_dev)
            return platform::fail(std::string("the earlier stage folder cannot be opened"));
        // A live run holds this lock for as long as its stage exists, so a failing lock means
        // another install is running and its stage is left alone.
        if (::flock(left.get(), LOCK_EX | LOCK_NB) != 0)
            return platform::fail("another install of this bundle is under way");
        if (auto cleared = remove_contents(left.get()); !cleared)
            return platform::fail("the earlier stage folder cannot be cleared: " + cleared.error().message);
        if (::unlinkat(parent, name, AT_REMOVEDIR) != 0)
            return platform::fail("the earlier stage folder cannot be removed: " + errno_text(errno));
    } else if (errno != ENOENT) {
        return platform::fail(std::string("the stage folder cannot be looked at: ") + errno_text(errno));
    }
    // mkdirat fails if anything took the name since the check, so a fresh folder is always the one
    // made here.
    if (::mkdirat(parent, name, 0700) != 0) return platform::fail("cannot make the stage folder: " + errno_text(errno));
    UniqueFd fd = open_folder_at(parent, name);
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // errno is saved first because unlinkat may change it.
        const int e = errno;
        ::unlinkat(parent, name, AT_REMOVEDIR);
        return platform::fail("cannot hold the stage folder: " + errno_text(e));
    }
    return StageFolder(parent, std::move(fd));
}

StageFolder::~StageFolder() {
    // A moved-from StageFolder holds no descriptor and does nothing here.
    if (!fd_ || keep_) return;
    // The folder itself is removed only after its contents are cleared; the lock goes when fd_
    // closes.
    if (remove_contents(fd_.get())) ::unlinkat(parent_, stage_folder_name.data(), AT_REMOVEDIR);
}

} // namespace platform::updater
