/*
 * Wraps an UpdateChecker with signature checks, so a package is verified on download and again at
 * install, against the same settings each time. make() rejects executables outside a bundle;
 * install() refuses updates found for another bundle and gives verify() to updater::install as its
 * check.
 */
#include "platform/updater/self_updater.hpp"

#include "platform/updater/verify.hpp"

namespace platform::updater {
namespace fs = std::filesystem;

UpdateResult<SelfUpdater> SelfUpdater::make(const ConfigRecord& record, const PackageInfo& package,
                                            const Result<fs::path>& executable, Options request,
                                            InstallOptions install) {
    auto checker = UpdateChecker::from_context(record, package, executable, std::move(request));
    if (!checker) return std::unexpected(checker.error());
    // Runs after the checker is built, so bad settings report their own error first.
    if (auto bundle = bundle_path_for(*executable); !bundle) return fail(Stage::settings, bundle.error().message);
    return SelfUpdater(std::move(*checker), std::move(install));
}

UpdateResult<std::optional<Update>> SelfUpdater::check() const {
    return checker_.check();
}

UpdateResult<void> SelfUpdater::verify(const Update& update, std::span<const std::uint8_t> package) const {
    const Settings& s = checker_.settings();
    return verify_signature(package, s.pubkey, update.signature, update.version, s.require_signed_version);
}

UpdateResult<Package> SelfUpdater::download(const Update& update, const OnChunk& on_chunk,
                                            const OnFinish& on_finish) const {
    auto package = updater::download(update, on_chunk, on_finish);
    if (!package) return package;
    // When the signature fails, the downloaded bytes are dropped and never reach the caller.
    if (auto checked = verify(update, *package); !checked) return std::unexpected(checked.error());
    return package;
}

UpdateResult<void> SelfUpdater::install(const Update& update, std::span<const std::uint8_t> package) const {
    // Compared before any verification or disk work, so a mismatched update fails at once.
    if (update.bundle_path != bundle_path())
        return fail(Stage::install,
                    "the update was found for " + update.bundle_path.string() + ", not for " + bundle_path().string());
    const auto check = [this, &update](std::span<const std::uint8_t> bytes) { return verify(update, bytes); };
    return updater::install(package, bundle_path(), check, install_,
                            Provenance{update.signature, update.version.to_string()});
}

} // namespace platform::updater
