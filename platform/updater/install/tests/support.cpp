/*
 * Builds tar packages in memory, one entry at a time, through libarchive, so tests can write
 * entries that a real tar tool would refuse. It also provides the folder, file, mount and
 * privilege fixtures that the install tests run against. The TarGz methods only record entries.
 * bytes() replays them in order into a fresh archive writer on each call, so one builder can be
 * written out more than once and with either compression. Scratch and Tmpfs tie a folder or a
 * mount to an object's lifetime, and listing() turns a tree into a map that tests can compare.
 * AsUser and its nested Root switch the effective user and group back and forth, and each switch
 * changes the group while the user is still root.
 */
#include "support.hpp"

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/updater/archive_message.hpp"

namespace fs = std::filesystem;

namespace kelmora_test {

// Folders get a fixed modification time; only file() lets the caller choose one.
TarGz& TarGz::folder(std::string path, unsigned mode) {
    entries_.push_back({Entry::Kind::folder, std::move(path), {}, mode, 1'600'000'000});
    return *this;
}
TarGz& TarGz::file(std::string path, std::string content, unsigned mode, std::time_t mtime) {
    entries_.push_back({Entry::Kind::file, std::move(path), std::move(content), mode, mtime});
    return *this;
}
TarGz& TarGz::symlink(std::string path, std::string target) {
    // Symlinks carry mode 0777 and keep their target in the content field, which bytes() writes as
    // the link target rather than as data.
    entries_.push_back({Entry::Kind::symlink, std::move(path), std::move(target), 0777, 1'600'000'000});
    return *this;
}
TarGz& TarGz::hard_link(std::string path, std::string target) {
    // The target goes in content; bytes() writes the entry as a regular file with a hard-link
    // target and no data.
    entries_.push_back({Entry::Kind::hard_link, std::move(path), std::move(target), 0644, 1'600'000'000});
    return *this;
}
TarGz& TarGz::fifo(std::string path) {
    entries_.push_back({Entry::Kind::fifo, std::move(path), {}, 0644, 1'600'000'000});
    return *this;
}

namespace {

// libarchive write callback: it appends each block to the vector passed as client data to
// archive_write_open and reports the full length as written, so a write never comes up short.
la_ssize_t append(archive*, void* out, const void* buffer, size_t length) {
    static_cast<std::vector<std::uint8_t>*>(out)->insert(static_cast<std::vector<std::uint8_t>*>(out)->end(),
                                                         static_cast<const std::uint8_t*>(buffer),
                                                         static_cast<const std::uint8_t*>(buffer) + length);
    return static_cast<la_ssize_t>(length);
}

} // namespace

std::vector<std::uint8_t> TarGz::bytes(Compression compression) const {
    std::vector<std::uint8_t> out;
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    // The restricted pax format writes plain ustar headers and adds pax extensions only for what
    // ustar cannot hold, such as long paths.
    archive_write_set_format_pax_restricted(a.get());
    if (compression == Compression::gzip) archive_write_add_filter_gzip(a.get());
    // A last block of 1 byte means no padding is added at the end, so the output ends right where
    // the archive data does.
    archive_write_set_bytes_in_last_block(a.get(), 1);
    if (archive_write_open(a.get(), &out, nullptr, append, nullptr) != ARCHIVE_OK)
        throw std::runtime_error(platform::updater::archive_message(a.get()));
    for (const auto& e : entries_) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.path.c_str());
        archive_entry_set_perm(entry.get(), e.mode);
        archive_entry_set_mtime(entry.get(), e.mtime, 0);
        switch (e.kind) {
        case Entry::Kind::folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case Entry::Kind::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // The size must be set before the header is written, and exactly that many bytes must
            // follow it.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
            break;
        case Entry::Kind::symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), e.content.c_str());
            break;
        case Entry::Kind::hard_link:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // A regular type with a hardlink target makes the header record a link; the size stays
            // zero, so no data follows.
            archive_entry_set_hardlink(entry.get(), e.content.c_str());
            break;
        case Entry::Kind::fifo:
            archive_entry_set_filetype(entry.get(), AE_IFIFO);
            break;
        }
        // Warnings are tolerated so that odd paths still get written; only worse results throw.
        if (archive_write_header(a.get(), entry.get()) < ARCHIVE_WARN)
            throw std::runtime_error(platform::updater::archive_message(a.get()));
        // Empty files and every kind of entry other than a file have no data to write after the
        // header.
        if (e.kind == Entry::Kind::file && !e.content.empty())
            archive_write_data(a.get(), e.content.data(), e.content.size());
    }
    // Closing flushes the tar end blocks and the gzip trailer into out; without it the returned
    // bytes would be cut short.
    archive_write_close(a.get());
    return out;
}

Scratch::Scratch(const std::string& name) {
    // The process id plus the counter keeps names unique across the objects in one process and
    // across processes that share TempDir: the third Scratch("unpack") in pid 4321 becomes
    // kelmora-unpack-4321-2.
    static std::atomic<int> counter{0};
    path_ = fs::path(testing::TempDir()) /
            ("kelmora-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Clears anything left under the same name, so each Scratch starts empty.
    fs::remove_all(path_);
    fs::create_directories(path_);
}

Scratch::~Scratch() {
    // Uses the non-throwing overload, because a destructor must not throw; cleanup failures are
    // dropped.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::map<std::string, std::string> listing(const fs::path& root) {
    std::map<std::string, std::string> out;
    // A missing root gives an empty map instead of letting the iterator throw.
    if (!fs::exists(fs::symlink_status(root))) return out;
    // By default the iterator does not descend through symlinked folders, so each one appears
    // once, as a "link -> ..." entry.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto& p = it->path();
        struct stat st;
        ::lstat(p.c_str(), &st);
        const auto rel = p.lexically_relative(root).string();
        char mode[8];
        // Keeps the permission and special bits as four octal digits: a 0755 folder gives "0755"
        // and a setuid 0755 file gives "4755".
        std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
        if (S_ISLNK(st.st_mode)) {
            out[rel] = "link -> " + fs::read_symlink(p).string();
        } else if (S_ISDIR(st.st_mode)) {
            out[rel] = std::string("dir ") + mode;
        } else if (S_ISREG(st.st_mode)) {
            out[rel] = std::string("file ") + mode + " " + slurp(p);
        } else {
            // Pipes, sockets and devices all collapse into this one tag.
            out[rel] = "other";
        }
    }
    return out;
}

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const fs::path& file, const std::string& content) {
    // The temporary stream is flushed and closed at the end of the statement, and trunc replaces
    // any older content.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// Writes the same two files that bundle_package packs, so an installed bundle and a package made
// with the same marker hold the same tree.
void make_bundle(const fs::path& bundle, const std::string& marker) {
    fs::create_directories(bundle / "Contents/MacOS");
    spit(bundle / "Contents/Info.plist", "<plist/>");
    spit(bundle / "Contents/MacOS/app", marker);
}

std::string bundle_marker(const fs::path& bundle) {
    return slurp(bundle / "Contents/MacOS/app");
}

std::vector<std::uint8_t> bundle_package(const std::string& marker, const std::string& top) {
    // Each folder is its own entry with a trailing slash and comes before what it contains.
    return TarGz()
        .folder(top + "/")
        .folder(top + "/Contents/")
        .file(top + "/Contents/Info.plist", "<plist/>")
        .folder(top + "/Contents/MacOS/")
        .file(top + "/Contents/MacOS/app", marker, 0755)
        .bytes();
}

Tmpfs::Tmpfs(fs::path at, const std::string& options) : at_(std::move(at)) {
    fs::create_directories(at_);
    // A failed mount is recorded rather than thrown, so REQUIRE_MOUNTED can skip the test.
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

Tmpfs::~Tmpfs() {
    // MNT_DETACH unmounts lazily, so teardown works even when files under the mount are still
    // open.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

AsUser::AsUser(const fs::path& owned) {
    // When the process is not root there is nothing to hand over or drop; active() still reports
    // true.
    if (::geteuid() != 0) return;
    if (!owned.empty()) {
        // Contents first, then owned itself; lchown changes links themselves, not their targets.
        for (auto it = fs::recursive_directory_iterator(owned); it != fs::recursive_directory_iterator(); ++it)
            ::lchown(it->path().c_str(), uid, gid);
        ::lchown(owned.c_str(), uid, gid);
    }
    // The group is set first, while still root, because after seteuid the process could no longer
    // change it. active_ becomes true only if both calls succeed, and only then does the
    // destructor restore root.
    active_ = ::setegid(gid) == 0 && ::seteuid(uid) == 0;
}

// Restores the user to root first, since only root can then set the group back.
AsUser::~AsUser() {
    if (active_) {
        ::seteuid(0);
        ::setegid(0);
    }
}

bool AsUser::active() const {
    // True when privileges were dropped here, or when the process was never root to begin with.
    return active_ || ::geteuid() != 0;
}

// Switches only when AsUser actually dropped privileges, so for a process that was never root the
// action runs unchanged.
AsUser::Root::Root(bool was_dropped) : dropped(was_dropped) {
    if (dropped) {
        ::seteuid(0);
        ::setegid(0);
    }
}

AsUser::Root::~Root() {
    // Drops again in the constructor's order: the group while still root, then the user.
    if (dropped) {
        ::setegid(gid);
        ::seteuid(uid);
    }
}

std::uint64_t free_bytes(const fs::path& path) {
    struct statvfs st;
    // A path that statvfs cannot read reports 0 free bytes rather than failing.
    if (::statvfs(path.c_str(), &st) != 0) return 0;
    // f_bavail counts the blocks available to unprivileged users, in units of f_frsize: 1000
    // blocks of 4096 bytes give 4'096'000.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

} // namespace kelmora_test
