#include "previous_version.hpp"

#include <cerrno>
#include <sys/stat.h>

#include "platform/updater/install.hpp"

namespace platform::updater {
namespace fs = std::filesystem;
namespace {

bool exists_here(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A copy made aside first, so a half-made copy never carries the name.
bool copy_into(const fs::path& from, const fs::path& dir, const std::string& name, SystemCalls& calls) {
    auto aside = TempFolder::make(dir, copy_prefix);
    if (!aside) return false;
    std::error_code ec;
    fs::copy(from, aside->path() / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return !ec && calls.rename_no_replace(aside->path() / name, dir / name) == 0;
}

} // namespace

UpdateError keep_previous_version(UpdateError why, const fs::path& bundle, const fs::path& backup_place,
                                  TempFolder& backup, const KeepPlaces& places, SystemCalls& calls) {
    if (exists_here(bundle) || !exists_here(backup_place)) return why;
    const std::string name = previous_version_name(bundle.filename());
    const auto kept_at = [&](const fs::path& target) {
        return UpdateError{Stage::install, why.message + "; the previous version was kept at " + target.string()};
    };
    std::error_code ignored;
    if (!places.data.empty()) fs::create_directories(places.data, ignored);
    for (const fs::path& dir : {bundle.parent_path(), places.home, places.data}) {
        if (dir.empty()) continue;
        if (calls.rename_no_replace(backup_place, dir / name) == 0) return kept_at(dir / name);
    }
    // The temporary folder may be emptied at the next boot, or the old bundle
    // belong to the administrator who moved it there: a copy of our own.
    if (!places.data.empty() && !exists_here(places.data / name) && copy_into(backup_place, places.data, name, calls))
        return kept_at(places.data / name);
    backup.keep();
    return UpdateError{Stage::install, why.message + "; the previous version was left at " + backup_place.string()};
}

} // namespace platform::updater
