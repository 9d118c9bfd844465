/*
 * Binds the updater schedule to the running program. The plugin's initialise checks the updater
 * settings and fixes the executable path through a function-local static, so every later pass sees
 * the path read at build time. start() launches the schedule thread, and each of its passes blocks
 * on the app's runtime to run update_once. update_once builds PassParts from the main window,
 * system notifications, the platform self-updater and the shell's restart, then hands them to
 * run_pass.
 */
#include "updater/updater.hpp"

#include <filesystem>

#include "config/build_constants.hpp"
#include "notify/system.hpp"
#include "platform/bundle.hpp"
#include "platform/fatal.hpp"
#include "shell/main_window.hpp"
#include "updater/settings.hpp"

namespace updater {
namespace {

namespace ps = platform::shell;
namespace pu = platform::updater;

// Read once, early: after an install has swapped the bundle, the running
// executable's own path names the old bundle's new place.
const platform::Result<std::filesystem::path>& started_executable() {
    // A function-local static is initialised once, on the first call, and C++ makes that
    // initialisation thread-safe.
    static const platform::Result<std::filesystem::path> path = platform::current_executable();
    return path;
}

// Holds a reference to the handle, so it must not outlive it. update_once keeps it on its own
// stack for the length of one pass.
class ProgramWindow final : public MainWindow {
  public:
    explicit ProgramWindow(const ps::AppHandle& app) : app_(app) {}
    bool showing() override { return shell::main_is_showing(app_); }
    bool any_showing() override { return shell::some_window_showing(app_); }
    void open_hidden_next_time() override { shell::open_hidden_next_time(app_); }

  private:
    const ps::AppHandle& app_;
};

class CentreNotices final : public Notices {
  public:
    notify::Permission permission() override { return notify::system::permission(); }
    // Whatever show returns is discarded, so a notice that fails to appear does not fail the pass.
    void show(const notify::Notice& notice) override { (void)notify::system::show(notice); }
};

} // namespace

ps::Plugin plugin() {
    return ps::Plugin{
        .name = "updater",
        .initialise = [](const ps::AppHandle& app) -> platform::Status {
            (void)started_executable();
            // A failed settings check becomes the status that initialise returns.
            return settings_usable(app.config());
        },
        .on_command = {},
    };
}

PassSetup program_setup(const ps::AppHandle& app) {
    PassSetup setup{
        .executable = started_executable(),
        .request = {},
        .install = {},
        .close_poll = Durations{}.close_poll,
        .restart = [app] { app.restart(); },
    };
    setup.request.extra_ca_file = std::string(config::extra_ca_file);
    // A handle with no data folder gives an empty path instead of failing the setup.
    setup.install.data_dir = app.data_dir().value_or(std::filesystem::path());
    return setup;
}

pu::UpdateResult<void> update_once(const ps::AppHandle& app) {
    return update_once(app, program_setup(app));
}

pu::UpdateResult<void> update_once(const ps::AppHandle& app, const PassSetup& setup) {
    ProgramWindow window(app);
    CentreNotices notices;
    const PassParts parts{
        .updater = [&]() -> pu::UpdateResult<std::unique_ptr<Updates>> {
            // The platform updater is created only when run_pass calls this factory. A failure to
            // make it is forwarded as that pass's error.
            auto made =
                pu::SelfUpdater::make(app.config(), app.package_info(), setup.executable, setup.request, setup.install);
            if (!made) return std::unexpected(made.error());
            // Leftovers are removed before the updater is wrapped for the pass.
            made->remove_leftovers();
            return updates_of(std::move(*made));
        },
        .window = window,
        .notices = notices,
        .sleep = sleep_for,
        .restart = setup.restart,
        .close_poll = setup.close_poll,
    };
    auto ended = run_pass(parts);
    // Only an error is kept from run_pass; any success value is dropped to UpdateResult<void>.
    if (!ended) return std::unexpected(ended.error());
    return {};
}

void start(const ps::AppHandle& app) {
    // The lambda captures the handle by value, so the thread holds its own copy and not a
    // reference to the caller's argument.
    auto started = start_thread(Durations{}, sleep_for, [app] {
        // Blocks this plain thread, never a worker of the run time.
        (void)app.runtime().block_on([&app] { return update_once(app); });
    });
    // A thread that cannot be started ends the program, with the spawn error's message.
    if (!started) platform::fatal("failed to spawn thread: " + started.error().message);
}

} // namespace updater
