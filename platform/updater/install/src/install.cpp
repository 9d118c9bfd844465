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

constexpr std::string_view backup_place_name = "old-bundle";

std::string errno_text(int e) {
    return std::strerror(e);
}
bool permission_denied(int e) {
    return e == EACCES || e == EPERM;
}

fs::path system_temp_dir() {
    std::error_code ec;
    auto dir = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : dir;
}

fs::path temp_dir_of(const InstallOptions& options) {
    return options.temp_dir.empty() ? system_temp_dir() : options.temp_dir;
}

fs::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// The backup and unpack folders, and whether they lie on the bundle's volume.
struct WorkFolders {
    TempFolder backup;
    TempFolder unpacked;
    bool on_bundle_volume;
};

UpdateResult<WorkFolders> make_work_folders(const fs::path& in, bool on_bundle_volume) {
    auto failed = [&](int e) {
        return fail(Stage::install, "cannot make a temporary folder in " + in.string() + ": " + errno_text(e));
    };
    auto backup = TempFolder::make(in, backup_prefix);
    if (!backup) return failed(backup.error());
    auto unpacked = TempFolder::make(in, unpack_prefix);
    if (!unpacked) return failed(unpacked.error());
    return WorkFolders{std::move(*backup), std::move(*unpacked), on_bundle_volume};
}

// The exchange and the moves are renames, so the work folders go on the
// bundle's own volume: the temporary folder, else the bundle's folder. When
// the bundle's folder may not be written (a bundle in a system folder) they
// go in the temporary folder on its other volume, and the administrator's
// step carries the new bundle across.
UpdateResult<WorkFolders> work_folders(const fs::path& bundle, dev_t volume, const fs::path& temp_dir) {
    const auto on_volume = [volume](const fs::path& candidate) {
        struct stat st;
        return ::stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == volume;
    };
    if (on_volume(temp_dir)) return make_work_folders(temp_dir, true);
    const fs::path beside = bundle.parent_path();
    if (on_volume(beside)) {
        if (::faccessat(AT_FDCWD, beside.c_str(), W_OK, AT_EACCESS) != 0 && permission_denied(errno))
            return make_work_folders(temp_dir, false);
        return make_work_folders(beside, true);
    }
    return fail(Stage::install, "no folder for the update's temporary files lies on the bundle's volume");
}

// The new bundle's folder gets mode 0755 and reaches the disk with it.
int open_up(const fs::path& folder, SystemCalls& calls) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno;
    if (::fchmod(fd.get(), 0755) != 0) return errno;
    return calls.flush(fd.get());
}

int flush_folder(const fs::path& folder, SystemCalls& calls) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd ? calls.flush(fd.get()) : errno;
}

int move_into_place(const PrivilegedPaths& p, SystemCalls& calls) {
    if (int e = calls.rename(p.bundle, p.backup_place); e != 0) return e;
    if (int e = calls.rename(p.unpacked, p.bundle); e != 0) {
        // A restore that fails too leaves the old bundle at the backup place,
        // where the failed install's keep_previous_version finds it.
        (void)calls.rename(p.backup_place, p.bundle);
        return e;
    }
    return 0;
}

UpdateResult<void> as_administrator(const PrivilegedPaths& p, SystemCalls& calls) {
    if (auto done = calls.run_privileged(p); !done)
        return fail(Stage::install, "the install as administrator failed: " + done.error().message);
    return {};
}

// The exchange; when the volume cannot exchange, the move with its restore;
// when either is refused for want of rights, both again as administrator.
UpdateResult<void> put_in_place(const PrivilegedPaths& p, SystemCalls& calls) {
    int e = calls.exchange(p.unpacked, p.bundle);
    if (e == 0) return {};
    if (!permission_denied(e)) {
        e = move_into_place(p, calls);
        if (e == 0) return {};
        if (!permission_denied(e))
            return fail(Stage::install, "the new version cannot be moved into place: " + errno_text(e));
    }
    return as_administrator(p, calls);
}

UpdateResult<fs::path> normalised(const fs::path& bundle) {
    std::error_code ec;
    fs::path path = fs::absolute(bundle, ec);
    if (ec) return fail(Stage::install, "the bundle path cannot be resolved: " + ec.message());
    while (!path.has_filename() && path != path.root_path())
        path = path.parent_path();
    if (path == path.root_path()) return fail(Stage::install, "the bundle path is the root folder");
    return path;
}

} // namespace

UpdateResult<void> install(std::span<const std::uint8_t> package, const fs::path& bundle_path,
                           const PackageCheck& check, const InstallOptions& options) {
    if (!check) return fail(Stage::signature, "the package was given without a check");
    if (auto checked = check(package); !checked) return checked;

    SystemCalls& calls = options.calls ? *options.calls : SystemCalls::real();
    auto bundle = normalised(bundle_path);
    if (!bundle) return std::unexpected(bundle.error());
    struct stat st;
    if (::lstat(bundle->c_str(), &st) != 0)
        return fail(Stage::install,
                    "the application bundle " + bundle->string() + " cannot be read: " + errno_text(errno));

    auto work = work_folders(*bundle, st.st_dev, temp_dir_of(options));
    if (!work) return std::unexpected(work.error());
    // Across volumes the administrator's copy needs room on the bundle's too.
    const fs::path copied_to = work->on_bundle_volume ? fs::path() : bundle->parent_path();
    if (auto done = unpack_package(package, work->unpacked.path(), calls, copied_to); !done) return done;
    if (int e = open_up(work->unpacked.path(), calls); e != 0)
        return fail(Stage::install, "cannot open up the new bundle folder: " + errno_text(e));

    const PrivilegedPaths paths{*bundle, work->unpacked.path(), work->backup.path() / backup_place_name};
    auto placed = work->on_bundle_volume ? put_in_place(paths, calls) : as_administrator(paths, calls);
    if (!placed) {
        const KeepPlaces places{options.home_dir.empty() ? home_dir() : options.home_dir, options.data_dir};
        return std::unexpected(
            keep_previous_version(placed.error(), *bundle, paths.backup_place, work->backup, places, calls));
    }
    // The swap reaches the disk before the old bundle goes; when it cannot be
    // made sure of, the old bundle stays for the next pass to clear.
    if (flush_folder(bundle->parent_path(), calls) != 0) {
        work->backup.keep();
        work->unpacked.keep();
    }
    calls.touch(*bundle);
    return {};
}

void remove_leftover_work_folders(const fs::path& bundle_path, const InstallOptions& options) {
    auto bundle = normalised(bundle_path);
    remove_leftovers_in({temp_dir_of(options), bundle ? bundle->parent_path() : fs::path(), options.data_dir});
}

UpdateResult<fs::path> bundle_path_for(const fs::path& executable) {
    if (auto bundle = bundle_of(executable)) return *bundle;
    return fail(Stage::install, "the program does not run from an application bundle (" + executable.string() +
                                    "), so there is no bundle to replace");
}

UpdateResult<fs::path> running_bundle_path() {
    static const Result<fs::path> executable = current_executable();
    if (!executable) return fail(Stage::install, executable.error().message);
    return bundle_path_for(*executable);
}

std::string previous_version_name(const fs::path& bundle_name) {
    return bundle_name.stem().string() + " (previous version)" + bundle_name.extension().string();
}

} // namespace platform::updater
