/*
 * Makes, locks and removes the updater's temporary work folders, and sweeps away the ones an
 * earlier install left behind. TempFolder::make creates a folder with mkdtemp, opens it without
 * following a final link, and takes a non-blocking exclusive flock that the object holds for its
 * whole life. The destructor removes the tree unless keep() was called. remove_leftovers_in visits
 * each distinct place once and tries that same lock on every entry named with one of the four
 * prefixes. Only entries it can lock and that the effective user owns are removed, and backup
 * folders are removed only when empty.
 */
#include "work_folders.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::updater {
namespace fs = std::filesystem;

void remove_tree(const fs::path& path) {
    struct stat st;
    // lstat keeps a link to a directory from being followed. Only a real directory is made
    // owner-writable and emptied entry by entry, so a folder the package made 0500 can still be
    // listed and cleared. The chmod keeps the other mode bits and adds owner rwx.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
        std::error_code ec;
        // An iteration error simply ends the loop; remove_all below still tries whatever is left.
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            remove_tree(it->path());
    }
    std::error_code ignored;
    // Passing an error_code keeps remove_all from throwing, so every failure here is silent.
    fs::remove_all(path, ignored);
}

namespace {

// A folder opened without following a final link, and locked for us alone;
// an invalid descriptor when either fails.
UniqueFd lock_folder(int at, const char* name) {
    // O_NOFOLLOW makes the open fail when the final component is a symbolic link, and O_DIRECTORY
    // makes it fail on anything that is not a folder.
    UniqueFd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // LOCK_NB makes a folder that another install holds fail at once instead of blocking. errno is
    // left as flock set it.
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
    return fd;
}

// Our prefix followed by what mkdtemp puts in place of "XXXXXX".
bool made_by_us(std::string_view name, std::string_view prefix) {
    // Exactly six characters must follow the prefix: with a 20-character prefix, only 26-character
    // names pass this test.
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
    name.remove_prefix(prefix.size());
    // Only ASCII letters and digits are accepted, so "a1B2c3" passes and "a1B2c." does not.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

void remove_leftovers_at(const fs::path& place) {
    // This descriptor is the base for openat and unlinkat, so each name is resolved inside this
    // place. A place that is missing or cannot be opened is skipped quietly.
    UniqueFd dir(::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    std::error_code ec;
    for (fs::directory_iterator it(place, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool backup = made_by_us(name, backup_prefix);
        if (!backup && !made_by_us(name, unpack_prefix) && !made_by_us(name, copy_prefix) &&
            !made_by_us(name, package_prefix))
            continue;
        // A folder that a running install still locks fails here and is skipped; a symbolic link
        // fails because of O_NOFOLLOW.
        UniqueFd held = lock_folder(dir.get(), name.c_str());
        struct stat st;
        // fstat goes through the held descriptor, so the ownership check applies to the very
        // folder that was locked.
        if (!held || ::fstat(held.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        // AT_REMOVEDIR fails on a non-empty folder, so a backup that still holds an old bundle
        // survives the sweep.
        if (backup) {
            ::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR); // only when empty
        } else {
            // The lock in `held` stays taken while the tree is removed.
            remove_tree(place / name);
        }
    }
}

} // namespace

Expected<TempFolder, int> TempFolder::make(const fs::path& in, std::string_view prefix) {
    std::string pattern = (in / prefix).string() + "XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in `pattern` in place, so afterwards `pattern` is the
    // real path.
    if (!::mkdtemp(pattern.data())) return std::unexpected(errno);
    UniqueFd lock = lock_folder(AT_FDCWD, pattern.c_str());
    if (!lock) {
        // errno is saved first because rmdir could overwrite it.
        const int e = errno;
        ::rmdir(pattern.c_str());
        return std::unexpected(e);
    }
    return TempFolder(pattern, std::move(lock));
}

TempFolder::TempFolder(TempFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::move(other.lock_)), keep_(other.keep_) {
    // With its path cleared, the moved-from object's destructor removes nothing; the lock has
    // moved across as well.
    other.path_.clear();
}

TempFolder::~TempFolder() {
    // An empty path marks a moved-from object. Members are destroyed after this body runs, so the
    // lock is still held while the tree is removed.
    if (!path_.empty() && !keep_) remove_tree(path_);
}

void remove_leftovers_in(const std::vector<fs::path>& places) {
    std::vector<fs::path> seen;
    for (const auto& place : places) {
        // Empty entries and repeats are skipped by comparing path values, so two different
        // spellings of the same folder are both visited.
        if (place.empty() || std::find(seen.begin(), seen.end(), place) != seen.end()) continue;
        seen.push_back(place);
        remove_leftovers_at(place);
    }
}

} // namespace platform::updater
