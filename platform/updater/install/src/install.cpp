#include "platform/updater/install.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bundle.hpp"
#include "platform/updater/unpack.hpp"

namespace platform::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view backup_prefix = "kelmora-update-backup-";
constexpr std::string_view unpack_prefix = "kelmora-update-unpack-";
constexpr std::string_view backup_place_name = "old-bundle";

std::string errno_text(int e) { return std::strerror(e); }
bool permission_denied(int e) { return e == EACCES || e == EPERM; }

bool exists_here(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Folders the package made read-only would keep their contents from us, so
// each folder is opened up before its contents go. Links are not followed.
void remove_tree(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
        std::error_code ec;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) remove_tree(it->path());
    }
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// A folder made for the install, removed with what it holds unless kept.
class TempFolder {
public:
    static UpdateResult<TempFolder> make(const fs::path& in, std::string_view prefix) {
        std::string pattern = (in / prefix).string() + "XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return fail(Stage::install, "cannot make a temporary folder in " + in.string() + ": " + errno_text(errno));
        return TempFolder(pattern);
    }
    TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)), keep_(other.keep_) { other.path_.clear(); }
    TempFolder& operator=(TempFolder&&) = delete;
    ~TempFolder() {
        if (!path_.empty() && !keep_) remove_tree(path_);
    }
    const fs::path& path() const { return path_; }
    void keep() { keep_ = true; }

private:
    explicit TempFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
    bool keep_ = false;
};

fs::path system_temp_dir() {
    std::error_code ec;
    auto dir = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : dir;
}

fs::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// The exchange and the moves are renames, so the temporary folders must sit
// on the bundle's own volume.
UpdateResult<fs::path> work_folder(const fs::path& bundle, dev_t volume, const fs::path& temp_dir) {
    for (const fs::path& candidate : {temp_dir, bundle.parent_path()}) {
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == volume) return candidate;
    }
    return fail(Stage::install, "no folder for the update's temporary files lies on the bundle's volume");
}

int move_into_place(const PrivilegedPaths& p, SystemCalls& calls) {
    if (int e = calls.rename(p.bundle, p.backup_place); e != 0) return e;
    if (int e = calls.rename(p.unpacked, p.bundle); e != 0) {
        calls.rename(p.backup_place, p.bundle);
        return e;
    }
    return 0;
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
    if (auto done = calls.run_privileged(p); !done)
        return fail(Stage::install, "the install as administrator failed: " + done.error().message);
    return {};
}

// After a failed exchange or move: when the bundle path is empty the old
// bundle is kept where the user can find it, never deleted.
UpdateResult<void> keep_previous_version(UpdateError why, const fs::path& bundle, const fs::path& backup_place,
                                         TempFolder& backup, const fs::path& home, SystemCalls& calls) {
    if (exists_here(bundle) || !exists_here(backup_place)) return std::unexpected(std::move(why));
    const std::string name = previous_version_name(bundle.filename());
    for (const fs::path& dir : {bundle.parent_path(), home}) {
        if (dir.empty()) continue;
        const fs::path target = dir / name;
        if (calls.rename_no_replace(backup_place, target) == 0)
            return fail(Stage::install, why.message + "; the previous version was kept at " + target.string());
    }
    backup.keep();
    return fail(Stage::install, why.message + "; the previous version was left at " + backup_place.string());
}

UpdateResult<fs::path> normalised(const fs::path& bundle) {
    std::error_code ec;
    fs::path path = fs::absolute(bundle, ec);
    if (ec) return fail(Stage::install, "the bundle path cannot be resolved: " + ec.message());
    while (!path.has_filename() && path != path.root_path()) path = path.parent_path();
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
        return fail(Stage::install, "the application bundle " + bundle->string() + " cannot be read: " +
                                        errno_text(errno));

    auto work = work_folder(*bundle, st.st_dev, options.temp_dir.empty() ? system_temp_dir() : options.temp_dir);
    if (!work) return std::unexpected(work.error());
    auto backup = TempFolder::make(*work, backup_prefix);
    if (!backup) return std::unexpected(backup.error());
    auto unpacked = TempFolder::make(*work, unpack_prefix);
    if (!unpacked) return std::unexpected(unpacked.error());

    if (auto done = unpack_package(package, unpacked->path(), calls); !done) return done;
    if (::chmod(unpacked->path().c_str(), 0755) != 0)
        return fail(Stage::install, "cannot open up the new bundle folder: " + errno_text(errno));

    const PrivilegedPaths paths{*bundle, unpacked->path(), backup->path() / backup_place_name};
    if (auto placed = put_in_place(paths, calls); !placed)
        return keep_previous_version(placed.error(), *bundle, paths.backup_place, *backup,
                                     options.home_dir.empty() ? home_dir() : options.home_dir, calls);
    calls.touch(*bundle);
    return {};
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
