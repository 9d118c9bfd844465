#pragma once
// After a failed exchange or move that left the bundle path empty: the old
// bundle is kept where the user can find it, never deleted. Updater thread.

#include <filesystem>

#include "platform/updater/error.hpp"
#include "platform/updater/system_calls.hpp"
#include "work_folders.hpp"

namespace platform::updater {

struct KeepPlaces {
    std::filesystem::path home; // empty: none
    std::filesystem::path data; // the program's own data folder; empty: none
};

// Under its previous-version name: beside the bundle, else in the home
// folder, else in the program's data folder (copied when it cannot be moved
// there, as from a temporary folder on another volume); only when all three
// refuse does it stay at the backup place, and `backup` is kept. The error
// is `why`, naming where the old bundle is when it was kept.
UpdateError keep_previous_version(UpdateError why, const std::filesystem::path& bundle,
                                  const std::filesystem::path& backup_place, TempFolder& backup,
                                  const KeepPlaces& places, SystemCalls& calls);

} // namespace platform::updater
