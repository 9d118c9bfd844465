/*
 * Unpacks a gzip-compressed tar package from memory into a folder, within a byte bound derived
 * from free space. unpack_package_at sizes the bound, opens libarchive over a MemorySource and
 * hands each header to a Writer. The Writer maps the entry path through entry_destination and
 * creates folders, files, symbolic links and hard links by descending from its root descriptor one
 * component at a time without following links. Folder modes are collected and applied only in
 * finish, deepest first, followed by one flush of the volume. The first failing entry stops the
 * unpack, with that entry's name in the message.
 */
#include "platform/updater/unpack.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <archive.h>
#include <archive_entry.h>

#include "platform/unique_fd.hpp"
#include "platform/updater/archive_message.hpp"

namespace platform::updater {
namespace {

constexpr std::size_t read_buffer_size = 32 * 1024;
// Never set-user-ID, set-group-ID or sticky, and never writable by group or
// others: one careless mode in a package must not open a bundle to every user.
constexpr mode_t permission_bits = 0755;

struct ArchiveFree {
    // archive_read_free also closes the reader if it is still open.
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// Hands libarchive the package in slices of at most 32 KiB, straight from
// memory: nothing is copied or written to disk as one file.
struct MemorySource {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;

    static la_ssize_t read(archive*, void* self, const void** buffer) {
        auto* source = static_cast<MemorySource*>(self);
        // At the end offset equals the size, so n is 0, which libarchive takes as end of data.
        // E.g. a 70 KiB package is served as 32, 32 and 6 KiB, then 0.
        const std::size_t n = std::min(read_buffer_size, source->bytes.size() - source->offset);
        *buffer = source->bytes.data() + source->offset;
        source->offset += n;
        return static_cast<la_ssize_t>(n);
    }
};

std::string errno_text(int e) {
    return std::strerror(e);
}

// Paths as the archive has them; the UTF-8 form only when the locale cannot
// represent them.
const char* path_of(archive_entry* e) {
    const char* p = archive_entry_pathname(e);
    return p ? p : archive_entry_pathname_utf8(e);
}
const char* hard_link_of(archive_entry* e) {
    const char* p = archive_entry_hardlink(e);
    return p ? p : archive_entry_hardlink_utf8(e);
}
const char* symlink_of(archive_entry* e) {
    const char* p = archive_entry_symlink(e);
    return p ? p : archive_entry_symlink_utf8(e);
}

// Writes one archive's entries below a root folder, resolving every path one
// component at a time without following links, and within a bound on what
// it writes.
class Writer {
  public:
    // root is the descriptor every entry path is resolved from; bound is the byte budget for the
    // whole unpack.
    Writer(UniqueFd root, SystemCalls& calls, std::uint64_t bound)
        : root_(std::move(root)), calls_(calls), bound_(bound) {}

    Status write(archive* a, archive_entry* entry);
    // Sets the folders' modes, deepest first, then flushes the whole tree.
    Status finish();

  private:
    using Components = std::vector<std::string>;

    Status charge(std::uint64_t bytes);
    Result<UniqueFd> open_folder(const Components& path, std::size_t depth, bool create);
    Status clear_place(int parent, const std::string& name);
    Status write_folder(const Components& to, mode_t mode);
    Status write_file(archive* a, archive_entry* entry, const Components& to);
    Status write_data(archive* a, archive_entry* entry, int file);
    Status write_symlink(const Components& to, const char* target);
    Status write_hard_link(const Components& to, const char* target);
    Status set_mode(const Components& path, mode_t mode);

    UniqueFd root_;
    SystemCalls& calls_;
    std::uint64_t bound_;
    // Never exceeds bound_, which keeps bound_ - used_ from wrapping in charge.
    std::uint64_t used_ = 0;
    // Folder modes are set last, so a read-only folder can still be filled.
    std::map<Components, mode_t> folder_modes_;
};

Status Writer::charge(std::uint64_t bytes) {
    // Compared as bytes > bound_ - used_ rather than used_ + bytes > bound_, so a huge declared
    // size cannot overflow the sum.
    if (bytes > bound_ - used_) {
        // bound_ >> 20 is the bound in MiB, rounded down.
        return platform::fail("the package unpacks to more than the " + std::to_string(bound_ >> 20) +
                              " MiB this volume can spare");
    }
    used_ += bytes;
    return {};
}

Result<UniqueFd> Writer::open_folder(const Components& path, std::size_t depth, bool create) {
    // A fresh descriptor for the root, so replacing current in the loop never closes root_.
    UniqueFd current(::openat(root_.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current) return platform::fail(errno_text(errno));
    // depth counts the leading components walked; callers pass size() - 1 to get the parent of the
    // last component.
    for (std::size_t i = 0; i < depth; ++i) {
        const char* name = path[i].c_str();
        // O_DIRECTORY with O_NOFOLLOW turns a symbolic link or a file in the path into ENOTDIR or
        // ELOOP, so nothing is ever written through a link.
        UniqueFd next(::openat(current.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // With create set, a missing folder is made at 0755 and opened again; EEXIST is tolerated.
        if (!next && errno == ENOENT && create) {
            if (::mkdirat(current.get(), name, permission_bits) != 0 && errno != EEXIST)
                return platform::fail(errno_text(errno));
            next.reset(::openat(current.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next) {
            if (errno == ENOTDIR || errno == ELOOP) return platform::fail("the path passes through a link or a file");
            return platform::fail(errno_text(errno));
        }
        current = std::move(next);
    }
    return current;
}

// Makes room for a new entry: whatever is there goes, unless it is a folder
// that still holds something.
Status Writer::clear_place(int parent, const std::string& name) {
    struct stat st;
    // Nothing being there counts as success. A folder is removed with AT_REMOVEDIR, which fails
    // when it is not empty, so a filled folder is never deleted.
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Status{} : platform::fail(errno_text(errno));
    if (::unlinkat(parent, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
        return platform::fail("cannot replace what is already there: " + errno_text(errno));
    return {};
}

Status Writer::write_folder(const Components& to, mode_t mode) {
    // The mode is recorded even for an existing folder, and the last entry for a path wins. The
    // empty path is the root itself, whose mode is set in finish.
    folder_modes_[to] = mode & permission_bits;
    if (to.empty()) return {};
    auto parent = open_folder(to, to.size() - 1, true);
    if (!parent) return std::unexpected(parent.error());
    struct stat st;
    const char* name = to.back().c_str();
    if (::fstatat(parent->get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // An existing folder is reused as it is; anything else in its place is removed first.
        if (S_ISDIR(st.st_mode)) return {};
        if (auto cleared = clear_place(parent->get(), to.back()); !cleared) return cleared;
    }
    // Made 0700 for now so it can be filled; the recorded mode is applied in finish.
    if (::mkdirat(parent->get(), name, 0700) != 0) return platform::fail(errno_text(errno));
    return {};
}

Status Writer::write_file(archive* a, archive_entry* entry, const Components& to) {
    auto parent = open_folder(to, to.size() - 1, true);
    if (!parent) return std::unexpected(parent.error());
    if (auto cleared = clear_place(parent->get(), to.back()); !cleared) return cleared;
    // Opened at 0600 with O_EXCL after the place was cleared, so the data never lands in an
    // existing file or through a link. The package's mode follows once the data is in.
    UniqueFd file(
        ::openat(parent->get(), to.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return platform::fail(errno_text(errno));
    if (auto written = write_data(a, entry, file.get()); !written) return written;
    // Masked with 0755: e.g. a package mode of 04777 becomes 0755, while 0644 stays 0644.
    if (::fchmod(file.get(), archive_entry_perm(entry) & permission_bits) != 0)
        return platform::fail(errno_text(errno));
    if (archive_entry_mtime_is_set(entry)) {
        // The access time is left alone with UTIME_OMIT; only the modification time comes from the
        // entry.
        const timespec times[2] = {{0, UTIME_OMIT}, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
        if (::futimens(file.get(), times) != 0) return platform::fail(errno_text(errno));
    }
    if (int e = file.close(); e != 0) return platform::fail(errno_text(e));
    return {};
}

// The file's size counts against the bound before a byte is written, so a
// size the volume cannot spare is refused at once.
Status Writer::write_data(archive* a, archive_entry* entry, int file) {
    // A missing or negative size counts as 0 up front; blocks that reach past it are charged as
    // they arrive.
    const std::uint64_t declared = archive_entry_size_is_set(entry)
                                       ? static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0))
                                       : 0;
    if (auto charged = charge(declared); !charged) return charged;
    std::uint64_t covered = declared;
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
        const int rc = archive_read_data_block(a, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) break;
        // ARCHIVE_WARN is tolerated; only worse codes fail.
        if (rc < ARCHIVE_WARN) return platform::fail("the package is damaged: " + archive_message(a));
        if (offset < 0) return platform::fail("the package is damaged: a negative offset");
        // Only bytes past what is already covered are charged. E.g. with 100 declared, a 40-byte
        // block at offset 80 charges 20 more and moves covered to 120.
        if (const std::uint64_t end = static_cast<std::uint64_t>(offset) + size; end > covered) {
            if (auto charged = charge(end - covered); !charged) return charged;
            covered = end;
        }
        if (int e = calls_.write_at(file, {static_cast<const std::uint8_t*>(block), size}, offset); e != 0)
            return platform::fail(errno_text(e));
    }
    // A sparse file may end in a hole that no block covers.
    if (archive_entry_size_is_set(entry) && ::ftruncate(file, archive_entry_size(entry)) != 0)
        return platform::fail(errno_text(errno));
    return {};
}

Status Writer::write_symlink(const Components& to, const char* target) {
    // The link is only written, never followed: later entries that reach
    // through it are refused.
    auto parent = open_folder(to, to.size() - 1, true);
    if (!parent) return std::unexpected(parent.error());
    if (auto cleared = clear_place(parent->get(), to.back()); !cleared) return cleared;
    // The target text is stored as it stands, even when absolute or containing ".."; it is never
    // resolved here.
    if (::symlinkat(target, parent->get(), to.back().c_str()) != 0) return platform::fail(errno_text(errno));
    return {};
}

Status Writer::write_hard_link(const Components& to, const char* target) {
    // The target is an archive path too, mapped like any entry, so it must name a place within the
    // bundle.
    auto source = entry_destination(target);
    if (!source) return platform::fail("the link target: " + source.error().message);
    if (source->empty()) return platform::fail("a hard link to the bundle folder itself");
    // The source's folders are not created, so a missing one fails.
    auto source_parent = open_folder(*source, source->size() - 1, false);
    if (!source_parent) return platform::fail("the link target: " + source_parent.error().message);
    auto parent = open_folder(to, to.size() - 1, true);
    if (!parent) return std::unexpected(parent.error());
    // A link to itself changes nothing, though its parent folders have been made by this point.
    if (*source == to) return {};
    if (auto cleared = clear_place(parent->get(), to.back()); !cleared) return cleared;
    // No AT_SYMLINK_FOLLOW: a link to a symbolic link links the link itself.
    if (::linkat(source_parent->get(), source->back().c_str(), parent->get(), to.back().c_str(), 0) != 0)
        return platform::fail("the link target: " + errno_text(errno));
    return {};
}

Status Writer::write(archive* a, archive_entry* entry) {
    // Each entry costs unpack_entry_cost before anything else, so a flood of empty entries still
    // exhausts the bound.
    if (auto charged = charge(unpack_entry_cost); !charged) return charged;
    auto to = entry_destination(path_of(entry));
    if (!to) return std::unexpected(to.error());
    // A hard link is recognised by its target, whatever file type the entry reports.
    if (const char* target = hard_link_of(entry)) {
        if (to->empty()) return platform::fail("a link would replace the bundle folder itself");
        return write_hard_link(*to, target);
    }
    switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
        return write_folder(*to, archive_entry_perm(entry));
    case AE_IFREG:
        if (to->empty()) return platform::fail("a file would replace the bundle folder itself");
        return write_file(a, entry, *to);
    case AE_IFLNK:
        if (to->empty()) return platform::fail("a link would replace the bundle folder itself");
        if (!symlink_of(entry)) return platform::fail("a link without a target");
        return write_symlink(*to, symlink_of(entry));
    default:
        // Every file type other than folder, regular file and symbolic link is refused.
        return platform::fail("devices, pipes and sockets have no place in a bundle");
    }
}

Status Writer::finish() {
    // Deepest first, so no folder is closed to us before its children are done.
    std::vector<std::pair<Components, mode_t>> folders(folder_modes_.begin(), folder_modes_.end());
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto& x, const auto& y) { return x.first.size() > y.first.size(); });
    for (const auto& [path, mode] : folders)
        if (auto done = set_mode(path, mode); !done) return done;
    // One flush of the volume rather than one per file and folder: each
    // flush waits for the disk's own cache, which for a bundle of thousands
    // of files costs many times the unpack itself.
    if (int e = calls_.flush_volume(root_.get()); e != 0)
        return platform::fail("cannot flush to the disk: " + errno_text(e));
    return {};
}

Status Writer::set_mode(const Components& path, mode_t mode) {
    // The root's mode is changed through root_, because the empty path has no parent to open.
    if (path.empty()) return ::fchmod(root_.get(), mode) == 0 ? Status{} : platform::fail(errno_text(errno));
    auto parent = open_folder(path, path.size() - 1, false);
    if (!parent) return std::unexpected(parent.error());
    UniqueFd folder(::openat(parent->get(), path.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A later entry may have put something else in the folder's place.
    if (!folder && (errno == ENOTDIR || errno == ELOOP || errno == ENOENT)) return {};
    if (!folder || ::fchmod(folder.get(), mode) != 0) return platform::fail(errno_text(errno));
    return {};
}

std::string entry_name(archive_entry* entry) {
    const char* path = path_of(entry);
    // An entry whose path is null or empty is named by a placeholder in messages.
    return path && *path ? path : "(unnamed entry)";
}

} // namespace

std::uint64_t unpack_bound(VolumeSpace space) {
    // Keeps back 2% of the volume, capped at unpack_margin_cap, then limits the result to
    // unpack_ceiling. E.g. a 100 GiB volume with 3 GiB free and a cap above 2 GiB leaves 1 GiB,
    // unless the ceiling is lower; free space at or below the margin gives 0.
    const std::uint64_t margin = std::min(space.size / 50, unpack_margin_cap);
    const std::uint64_t room = space.available > margin ? space.available - margin : 0;
    return std::min(unpack_ceiling, room);
}

namespace {

Result<VolumeSpace> volume_space(int fd) {
    struct statvfs st;
    if (::fstatvfs(fd, &st) != 0) return platform::fail(errno_text(errno));
    // f_frsize is the unit for both counts, and f_bavail counts the blocks free to unprivileged
    // users.
    return VolumeSpace{static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize,
                       static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize};
}

Result<std::uint64_t> bound_for(int into, const std::filesystem::path& also_room_on) {
    auto space = volume_space(into);
    if (!space) return std::unexpected(space.error());
    std::uint64_t bound = unpack_bound(*space);
    // When also_room_on is given, the bound is the smaller of the two volumes' bounds.
    if (!also_room_on.empty()) {
        UniqueFd other(::open(also_room_on.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!other) return platform::fail(also_room_on.string() + ": " + errno_text(errno));
        auto there = volume_space(other.get());
        if (!there) return std::unexpected(there.error());
        bound = std::min(bound, unpack_bound(*there));
    }
    return bound;
}

} // namespace

UpdateResult<void> unpack_package(std::span<const std::uint8_t> package, const std::filesystem::path& into,
                                  SystemCalls& calls, const std::filesystem::path& also_room_on) {
    UniqueFd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return fail(Stage::install, "cannot unpack the update: " + into.string() + ": " + errno_text(errno));
    return unpack_package_at(package, root.get(), calls, also_room_on);
}

UpdateResult<void> unpack_package_at(std::span<const std::uint8_t> package, int into, SystemCalls& calls,
                                     const std::filesystem::path& also_room_on) {
    auto unpack_failed = [](const std::string& why) {
        return fail(Stage::install, "cannot unpack the update: " + why);
    };
    // Duplicated so the caller's descriptor stays the caller's, while the Writer owns and closes
    // its own copy.
    UniqueFd root(::fcntl(into, F_DUPFD_CLOEXEC, 0));
    if (!root) return unpack_failed(errno_text(errno));
    auto bound = bound_for(root.get(), also_room_on);
    if (!bound) return unpack_failed("the free space cannot be read: " + bound.error().message);

    ArchivePtr a(archive_read_new());
    if (!a) return unpack_failed("out of memory");
    // Only gzip and tar are enabled; a plain uncompressed tar would still be read, and the check
    // after the first header refuses it.
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    MemorySource source{package};
    // Only a read callback is given, with source as its client data; there are no open or close
    // callbacks.
    if (archive_read_open(a.get(), &source, nullptr, &MemorySource::read, nullptr) != ARCHIVE_OK)
        return unpack_failed(archive_message(a.get()));

    Writer writer(std::move(root), calls, *bound);
    std::size_t entries = 0;
    archive_entry* entry = nullptr;
    while (true) {
        const int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) return unpack_failed("the package is damaged: " + archive_message(a.get()));
        // The filter is checked once, on the first header, by which point libarchive has
        // identified it.
        if (entries++ == 0 && archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
            return unpack_failed("the package is not gzip-compressed");
        if (!path_of(entry)) return unpack_failed("an entry's path cannot be read");
        if (auto written = writer.write(a.get(), entry); !written)
            return unpack_failed(entry_name(entry) + ": " + written.error().message);
    }
    // An archive with no entries is refused before finish, so an empty folder never becomes the
    // bundle.
    if (entries == 0) return unpack_failed("the package holds nothing");
    if (auto done = writer.finish(); !done) return unpack_failed(done.error().message);
    return {};
}

} // namespace platform::updater
