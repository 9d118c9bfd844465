#pragma once
// One update pass: check, download, tell the user when the window shows,
// wait until no window of the program does, leave the open-hidden marker,
// install, restart.
// The pass sees the world through the small interfaces below, so each step
// can be driven by fakes; updater.hpp binds them to the program's modules.
//
// Threads: the updater thread only; passes never overlap. Every call below
// is made on it and may block it (the waits on the notification centre, the
// requests, the install, the sleeps between looks at the window).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "notify/records.hpp"
#include "platform/updater/error.hpp"
#include "platform/updater/self_updater.hpp"
#include "platform/updater/update.hpp"

namespace updater {

using platform::updater::Package;
using platform::updater::Update;
using platform::updater::UpdateError;
using platform::updater::UpdateResult;

// The updater of one pass.
class Updates {
  public:
    virtual ~Updates() = default;
    // A newer version, or none.
    virtual UpdateResult<std::optional<Update>> check() = 0;
    // The package, its signature already verified.
    virtual UpdateResult<Package> download(const Update& update) = 0;
    // Verifies again, then replaces the application bundle.
    virtual UpdateResult<void> install(const Update& update, std::span<const std::uint8_t> package) = 0;
};

class MainWindow {
  public:
    virtual ~MainWindow() = default;
    // True when the main window exists and is visible (minimised counts).
    virtual bool showing() = 0;
    // True while any window of the program is visible, link windows too: the
    // restart would take it from under the user's eyes.
    virtual bool any_showing() = 0;
    // Writes the open-hidden marker; failures are the callee's to ignore.
    virtual void open_hidden_next_time() = 0;
};

class Notices {
  public:
    virtual ~Notices() = default;
    virtual notify::Permission permission() = 0;
    // Whether the notice could be shown is of no interest to the pass.
    virtual void show(const notify::Notice& notice) = 0;
};

using Sleep = std::function<void(std::chrono::milliseconds)>;

struct PassParts {
    // Gets the updater afresh for the pass.
    std::function<UpdateResult<std::unique_ptr<Updates>>()> updater;
    MainWindow& window;
    Notices& notices;
    Sleep sleep;
    // The program's never returns; a test's may.
    std::function<void()> restart;
    // Between two looks at the window while the package waits.
    std::chrono::milliseconds close_poll{std::chrono::seconds(30)};
};

inline constexpr std::string_view new_version_id = "new-version";

// id "new-version", title "Kelmora Trading", the fixed body, no link.
notify::Notice new_version_notice();

enum class PassEnd {
    no_update,
    restarting, // reached only when `restart` returned
};

// Runs the steps in order; ends at the first failing step with its error.
UpdateResult<PassEnd> run_pass(const PassParts& parts);

// The platform updater as a pass's Updates; its download callbacks do
// nothing.
std::unique_ptr<Updates> updates_of(platform::updater::SelfUpdater updater);

} // namespace updater
