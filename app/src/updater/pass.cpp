#include "updater/pass.hpp"

#include <utility>

namespace updater {

notify::Notice new_version_notice() {
    return notify::Notice{
        .id = std::string(new_version_id),
        .title = "Kelmora Trading",
        .body = "A new version is ready. It will be put in when you close the window.",
        .href = std::nullopt,
    };
}

namespace {

// Only while the user can see the window, and only with their leave; never
// asks for it.
void announce(const PassParts& parts) {
    if (!parts.window.showing()) return;
    if (parts.notices.permission() != notify::Permission::Granted) return;
    parts.notices.show(new_version_notice());
}

// Not only the main window: a link window the user is reading would vanish
// at the restart just the same.
void wait_until_out_of_sight(const PassParts& parts) {
    while (parts.window.any_showing())
        parts.sleep(parts.close_poll);
}

class PlatformUpdates final : public Updates {
  public:
    explicit PlatformUpdates(platform::updater::SelfUpdater updater) : updater_(std::move(updater)) {}

    UpdateResult<std::optional<Update>> check() override { return updater_.check(); }
    UpdateResult<Package> download(const Update& update) override {
        return updater_.download(
            update, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    }
    UpdateResult<void> install(const Update& update, std::span<const std::uint8_t> package) override {
        return updater_.install(update, package);
    }

  private:
    platform::updater::SelfUpdater updater_;
};

} // namespace

UpdateResult<PassEnd> run_pass(const PassParts& parts) {
    auto updates = parts.updater();
    if (!updates) return std::unexpected(updates.error());

    auto found = (*updates)->check();
    if (!found) return std::unexpected(found.error());
    if (!*found) return PassEnd::no_update;
    const Update& update = **found;

    auto package = (*updates)->download(update);
    if (!package) return std::unexpected(package.error());

    announce(parts);
    wait_until_out_of_sight(parts);
    parts.window.open_hidden_next_time();

    auto installed = (*updates)->install(update, *package);
    Package().swap(*package); // not needed past the install, whatever its outcome
    if (!installed) return std::unexpected(installed.error());

    parts.restart();
    return PassEnd::restarting;
}

std::unique_ptr<Updates> updates_of(platform::updater::SelfUpdater updater) {
    return std::make_unique<PlatformUpdates>(std::move(updater));
}

} // namespace updater
