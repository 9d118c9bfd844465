#pragma once
// The self update a pass works with: the check, a download that hands
// over only bytes whose signature holds, and an install that checks them
// again before anything on disk changes. Made afresh for every pass.
//
// Threads: any plain thread (the updater thread). check(), download() and
// install() block the calling thread for as long as they work; nothing is
// shared between calls.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/context.hpp"
#include "platform/result.hpp"
#include "platform/updater/download.hpp"
#include "platform/updater/error.hpp"
#include "platform/updater/install.hpp"
#include "platform/updater/settings.hpp"
#include "platform/updater/update.hpp"
#include "platform/updater/update_checker.hpp"

namespace platform::updater {

using Package = std::vector<std::uint8_t>;

class SelfUpdater {
  public:
    // From the configuration record's "updater" entry and the package info's
    // version. Fails (Stage::settings) on bad settings or no endpoint, and
    // when `executable` does not lie inside an application bundle: outside
    // one there is nothing an install may replace, so no pass checks at all.
    static UpdateResult<SelfUpdater> make(const ConfigRecord& record, const PackageInfo& package,
                                          const Result<std::filesystem::path>& executable, Options request = {},
                                          InstallOptions install = {});

    // A newer version with a package for this platform, or none.
    UpdateResult<std::optional<Update>> check() const;

    // The whole package, once its signature has been verified against the
    // configured key and the update's version (Stage::signature otherwise).
    UpdateResult<Package> download(const Update& update, const OnChunk& on_chunk = {},
                                   const OnFinish& on_finish = {}) const;

    // Verifies the package again, then puts it in place of the bundle this
    // updater was made for. The bundle path named in `update` is not trusted
    // for that: an update made by another updater is refused.
    UpdateResult<void> install(const Update& update, std::span<const std::uint8_t> package) const;

    // Clears the work folders that earlier installs of this bundle left
    // behind; a pass does it first, before it makes anything of its own.
    void remove_leftovers() const { remove_leftover_work_folders(bundle_path(), install_); }

    const std::filesystem::path& bundle_path() const { return checker_.bundle_path(); }
    const Settings& settings() const { return checker_.settings(); }

  private:
    SelfUpdater(UpdateChecker checker, InstallOptions install)
        : checker_(std::move(checker)), install_(std::move(install)) {}

    UpdateResult<void> verify(const Update& update, std::span<const std::uint8_t> package) const;

    UpdateChecker checker_;
    InstallOptions install_;
};

} // namespace platform::updater
