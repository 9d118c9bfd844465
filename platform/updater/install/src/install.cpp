/*
 * Replaces an application bundle with the contents of a checked package. install runs the check
 * and resolves the bundle path. If the bundle's folder is not writable, it hands the package to an
 * administrator helper. Otherwise it unpacks into a work folder on the bundle's volume, opens that
 * folder to 0755 and swaps it in with an atomic exchange, falling back to a pair of renames. File
 * system effects go through a SystemCalls object, so options.calls can replace them. A failed swap
 * ends in keep_previous_version, which leaves the old bundle under a name the user can find.
 */
#include "platform/updater/install.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bundle.hpp"
#include "platform/unique_fd.hpp"
#include "platform/updater/unpack.hpp"
#include "previous_version.hpp"
#include "work_folders.hpp"

namespace platform::updater {
namespace fs = std::filesystem;
namespace {

// The move fallback parks the old bundle here; after a successful exchange the old bundle sits at
// the unpacked folder's path instead.
constexpr std::string_view backup_place_name = "old-bundle";

std::string errno_text(int e) {
    return std::strerror(e);
}
// Both values mean the user lacks the rights, which is the cue to hand over to the administrator's
// helper.
bool permission_denied(int e) {
    return e == EACCES || e == EPERM;
}

fs::path system_temp_dir() {
    std::error_code ec;
    auto dir = fs::temp_directory_path(ec);
    // When the system temporary directory cannot be determined, /tmp is used.
    return ec ? fs::path("/tmp") : dir;
}

fs::path temp_dir_of(const InstallOptions& options) {
    return options.temp_dir.empty() ? system_temp_dir() : options.temp_dir;
}

// HOME wins when it is set and non-empty; otherwise the password entry of the real user id is
// used. An empty result means no home folder, and keep_previous_version skips empty places.
fs::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// The backup and unpack folders, on the bundle's volume.
struct WorkFolders {
    TempFolder backup;
    TempFolder unpacked;
};

// Both folders go into the same parent; the error from TempFolder::make is an errno value, turned
// into text for the message.
UpdateResult<WorkFolders> make_work_folders(const fs::path& in) {
    auto failed = [&](int e) {
        return fail(Stage::install, "cannot make a temporary folder in " + in.string() + ": " + errno_text(e));
    };
    auto backup = TempFolder::make(in, backup_prefix);
    if (!backup) return failed(backup.error());
    auto unpacked = TempFolder::make(in, unpack_prefix);
    if (!unpacked) return failed(unpacked.error());
    return WorkFolders{std::move(*backup), std::move(*unpacked)};
}

// The exchange and the moves are renames, so the work folders go on the
// bundle's own volume: the temporary folder, else the bundle's folder.
UpdateResult<WorkFolders> work_folders(const fs::path& bundle, dev_t volume, const fs::path& temp_dir) {
    // A candidate counts only if it exists, is a directory and has the bundle's device id, since a
    // rename across volumes fails.
    const auto on_volume = [volume](const fs::path& candidate) {
        struct stat st;
        return ::stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == volume;
    };
    // The configured or system temporary folder is preferred; the bundle's own parent is the
    // fallback.
    if (on_volume(temp_dir)) return make_work_folders(temp_dir);
    if (on_volume(bundle.parent_path())) return make_work_folders(bundle.parent_path());
    return fail(Stage::install, "no folder for the update's temporary files lies on the bundle's volume");
}

// Checks with the effective ids. Any failure other than a permission error, such as a missing
// folder, counts as writable and is left to surface later.
bool may_not_write(const fs::path& folder) {
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0 && permission_denied(errno);
}

// The new bundle's folder gets mode 0755 and reaches the disk with it.
int open_up(const fs::path& folder, SystemCalls& calls) {
    // O_NOFOLLOW refuses a symbolic link in the folder's place; the flush makes the mode change
    // durable before the swap.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno;
    if (::fchmod(fd.get(), 0755) != 0) return errno;
    return calls.flush(fd.get());
}

// Flushing the parent folder makes the renames inside it durable; the result is 0 or an errno
// value.
int flush_folder(const fs::path& folder, SystemCalls& calls) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd ? calls.flush(fd.get()) : errno;
}

struct SwapPaths {
    fs::path bundle;
    fs::path unpacked;
    fs::path backup_place;
};

// Old bundle aside, then new bundle in. Between the two renames the bundle path is empty, which is
// why a failed second rename tries to put the old bundle back.
int move_into_place(const SwapPaths& p, SystemCalls& calls) {
    if (int e = calls.rename(p.bundle, p.backup_place); e != 0) return e;
    if (int e = calls.rename(p.unpacked, p.bundle); e != 0) {
        // A restore that fails too leaves the old bundle at the backup place,
        // where the failed install's keep_previous_version finds it.
        (void)calls.rename(p.backup_place, p.bundle);
        return e;
    }
    return 0;
}

// The exchange; when the volume cannot exchange, the move with its restore.
// 0 or the errno value of the failure.
int put_in_place(const SwapPaths& p, SystemCalls& calls) {
    // RENAME_EXCHANGE swaps both paths in one step, so the bundle path is never empty, and the old
    // bundle lands at the unpacked path. A permission error is returned as it is, since the
    // renames would be refused too. Any other error falls back to the two renames.
    const int e = calls.exchange(p.unpacked, p.bundle);
    if (e == 0 || permission_denied(e)) return e;
    return move_into_place(p, calls);
}

// The administrator's helper installs from its own copy of the package,
// which it checks itself; this user's copy is only where it copies from.
UpdateResult<void> as_administrator(std::span<const std::uint8_t> package, const fs::path& bundle,
                                    const Provenance& provenance, const fs::path& temp_dir, SystemCalls& calls) {
    // Without a signature and a version the helper has nothing to verify the package against, so
    // nothing is handed over.
    if (provenance.signature.empty() || provenance.version.empty())
        return fail(Stage::install, "only the administrator may replace " + bundle.string() +
                                        ", and the package came without the signature the administrator checks");
    std::error_code ec;
    // Made absolute so the path given to the helper does not depend on this process's working
    // directory.
    const fs::path in = fs::absolute(temp_dir, ec);
    if (ec) return fail(Stage::install, "the temporary folder cannot be resolved: " + ec.message());
    auto held = TempFolder::make(in, package_prefix);
    if (!held)
        return fail(Stage::install,
                    "cannot make a temporary folder in " + in.string() + ": " + errno_text(held.error()));
    const fs::path file = held->path() / "package";
    // O_CREAT with O_EXCL and O_NOFOLLOW: the file must be new in the freshly made folder, never
    // an existing file or a link. Mode 0600 keeps it to this user.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // A failed open yields errno; a failed write or close yields its own error. Either one stops
    // the handover.
    int e = fd ? calls.write_at(fd.get(), package, 0) : errno;
    if (e == 0) e = fd.close();
    if (e != 0) return fail(Stage::install, "cannot hand the package over: " + errno_text(e));
    // The real run_privileged waits for the helper to exit; a failure's message becomes the reason
    // given here.
    if (auto done = calls.run_privileged({bundle, file, provenance.signature, provenance.version}); !done)
        return fail(Stage::install, "the install as administrator failed: " + done.error().message);
    return {};
}

UpdateResult<fs::path> normalised(const fs::path& bundle) {
    std::error_code ec;
    fs::path path = fs::absolute(bundle, ec);
    if (ec) return fail(Stage::install, "the bundle path cannot be resolved: " + ec.message());
    // Trailing separators leave an empty filename, so "/Apps/X.app/" walks up to "/Apps/X.app".
    // The root is refused because it has no parent to swap within.
    while (!path.has_filename() && path != path.root_path())
        path = path.parent_path();
    if (path == path.root_path()) return fail(Stage::install, "the bundle path is the root folder");
    return path;
}

} // namespace

UpdateResult<void> install(std::span<const std::uint8_t> package, const fs::path& bundle_path,
                           const PackageCheck& check, const InstallOptions& options, const Provenance& provenance) {
    // The check runs on the bytes in memory before anything touches the disk, and a missing check
    // is a failure at the signature stage.
    if (!check) return fail(Stage::signature, "the package was given without a check");
    if (auto checked = check(package); !checked) return checked;

    SystemCalls& calls = options.calls ? *options.calls : SystemCalls::real();
    auto bundle = normalised(bundle_path);
    if (!bundle) return std::unexpected(bundle.error());
    struct stat st;
    // lstat means a symbolic link at the bundle path is itself what gets replaced; st_dev picks
    // work folders on the same volume.
    if (::lstat(bundle->c_str(), &st) != 0)
        return fail(Stage::install,
                    "the application bundle " + bundle->string() + " cannot be read: " + errno_text(errno));
    // An unwritable parent means the renames cannot succeed, so the helper takes over before
    // anything is unpacked.
    if (may_not_write(bundle->parent_path()))
        return as_administrator(package, *bundle, provenance, temp_dir_of(options), calls);

    auto work = work_folders(*bundle, st.st_dev, temp_dir_of(options));
    if (!work) return std::unexpected(work.error());
    // Unpacking happens off to the side, so a failure here leaves the bundle untouched.
    if (auto done = unpack_package(package, work->unpacked.path(), calls); !done) return done;
    if (int e = open_up(work->unpacked.path(), calls); e != 0)
        return fail(Stage::install, "cannot open up the new bundle folder: " + errno_text(e));

    const SwapPaths paths{*bundle, work->unpacked.path(), work->backup.path() / backup_place_name};
    if (const int e = put_in_place(paths, calls); e != 0) {
        // Only while the old bundle is in its place: the helper replaces it.
        if (permission_denied(e) && ::lstat(bundle->c_str(), &st) == 0)
            return as_administrator(package, *bundle, provenance, temp_dir_of(options), calls);
        // An empty home option means the real home folder.
        const KeepPlaces places{options.home_dir.empty() ? home_dir() : options.home_dir, options.data_dir};
        const UpdateError why{Stage::install, "the new version cannot be moved into place: " + errno_text(e)};
        // keep_previous_version returns why unchanged when the bundle is still at its path or
        // nothing is at the backup place.
        return std::unexpected(keep_previous_version(why, *bundle, paths.backup_place, work->backup, places, calls));
    }
    // The swap reaches the disk before the old bundle goes; when it cannot be
    // made sure of, the old bundle stays for the next pass to clear.
    if (flush_folder(bundle->parent_path(), calls) != 0) {
        work->backup.keep();
        work->unpacked.keep();
    }
    // Sets the bundle's access and modification times to now; the result is not checked.
    calls.touch(*bundle);
    return {};
}

void remove_leftover_work_folders(const fs::path& bundle_path, const InstallOptions& options) {
    auto bundle = normalised(bundle_path);
    // A bundle path that cannot be normalised passes an empty path in its slot; the temporary and
    // data folders are still given.
    remove_leftovers_in({temp_dir_of(options), bundle ? bundle->parent_path() : fs::path(), options.data_dir});
}

UpdateResult<fs::path> bundle_path_for(const fs::path& executable) {
    if (auto bundle = bundle_of(executable)) return *bundle;
    return fail(Stage::install, "the program does not run from an application bundle (" + executable.string() +
                                    "), so there is no bundle to replace");
}

UpdateResult<fs::path> running_bundle_path() {
    // The executable's path, or the error from looking it up, is determined once per process and
    // reused.
    static const Result<fs::path> executable = current_executable();
    if (!executable) return fail(Stage::install, executable.error().message);
    return bundle_path_for(*executable);
}

std::string previous_version_name(const fs::path& bundle_name) {
    // E.g. "Tool.app" becomes "Tool (previous version).app".
    return bundle_name.stem().string() + " (previous version)" + bundle_name.extension().string();
}

} // namespace platform::updater
