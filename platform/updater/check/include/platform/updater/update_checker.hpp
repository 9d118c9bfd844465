#pragma once
// The update check of one update pass: made from the settings, it asks the
// endpoints for a newer version. It downloads and installs nothing.
//
// Threads: any plain thread. check() blocks the calling thread for the length
// of its requests (each bounded by Options::manifest).

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/context.hpp"
#include "platform/result.hpp"
#include "platform/semver.hpp"
#include "platform/updater/error.hpp"
#include "platform/updater/settings.hpp"
#include "platform/updater/update.hpp"

namespace platform::updater {

// The bundle an install replaces: the .app folder above "Contents/MacOS", or
// the executable's own folder when it does not lie in a bundle; none for a
// path that is not absolute.
std::optional<std::filesystem::path> bundle_path_of(const std::filesystem::path& executable);

class UpdateChecker {
  public:
    // Fails (Stage::settings) on bad settings, no endpoint, or an executable
    // whose path, or bundle path, cannot be worked out.
    static UpdateResult<UpdateChecker> build(const nlohmann::json& settings, const Version& current,
                                             const Result<std::filesystem::path>& executable, Options options = {});

    // The same from the configuration record's "updater" entry and the
    // package info's version.
    static UpdateResult<UpdateChecker> from_context(const ConfigRecord& record, const PackageInfo& package,
                                                    const Result<std::filesystem::path>& executable,
                                                    Options options = {});

    // Tries the endpoints in order. Gives an update when the first valid
    // manifest names a newer version with a package for this platform; none
    // when an endpoint answers 204 or the version is not newer.
    UpdateResult<std::optional<Update>> check() const;

    const Settings& settings() const { return settings_; }
    const Version& current_version() const { return current_; }
    const std::filesystem::path& bundle_path() const { return bundle_path_; }

  private:
    UpdateChecker(Settings settings, Version current, std::filesystem::path bundle, Options options);

    Settings settings_;
    Version current_;
    std::filesystem::path bundle_path_;
    Options options_;
};

} // namespace platform::updater
