/*
 * Builds and runs the shell app. run registers the plugins, the managed state, the event handlers
 * and the setup hook. It builds the context on a thread of its own, then runs the app. Each
 * failure to start goes to platform::fatal. on_setup starts notifications, the menu, the main
 * window and the updater, in that order. on_run_event refuses exit requests whose exit code tests
 * false and shows the main window on reopen.
 */
#include "run.hpp"

#include <cstdio>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "address/address.hpp"
#include "commands.hpp"
#include "config/access_list.hpp"
#include "config/record.hpp"
#include "menu/menu.hpp"
#include "notify/start.hpp"
#include "offline/assets.hpp"
#include "platform/assets/serve.hpp"
#include "platform/fatal.hpp"
#include "platform/shell/access.hpp"
#include "platform/thread.hpp"
#include "shell/main_window.hpp"
#include "shell/opener.hpp"
#include "shell/page.hpp"
#include "single_instance_plugin.hpp"
#include "updater/updater.hpp"

namespace ps = platform::shell;

namespace {

// The single-instance plugin's second-instance callback (on a run-time
// worker): the hand-over's arguments and working directory change nothing.
void on_second_instance(const ps::AppHandle& app, std::vector<std::string>, std::string) {
    shell::show_main(app);
}

// A failure from the menu or the window ends setup with that error, and the later steps do not
// run. The window's error is passed on as std::unexpected.
platform::Status on_setup(const ps::AppHandle& app) {
    notify::start(app);
    if (auto installed = menu::install(app); !installed) return installed;
    // The shell keeps the window.
    if (auto built = shell::create_main(app); !built) return std::unexpected(built.error());
    updater::start(app);
    return {};
}

} // namespace

ps::Context make_context(platform::assets::AssetTable assets, std::size_t stack_bytes) {
    std::optional<ps::Context> made;
    // made is read right after run_thread returns, so the Join::wait thread must have filled it by
    // then. assets is captured by copy.
    auto started = platform::run_thread("kelmora-context", stack_bytes, platform::Join::wait, [&made, assets] {
        auto package = config::package_info();
        // Compiled once, here: every page command is checked against this list.
        auto access = config::access_list(config::url_patterns());
        if (!package || !access) {
            // Prints the message of whichever part failed: the package's if it failed, else the
            // access list's.
            std::fprintf(stderr, "%s\n", (package ? access.error() : package.error()).message.c_str());
            platform::fatal("the shell's generated context failed during creation");
        }
        auto record = config::record();
        auto provider = platform::assets::provider(assets, record.content_security_policy);
        made = ps::Context{
            .config = std::move(record),
            .package = std::move(*package),
            .default_window_icon = config::default_window_icon(),
            .assets = std::move(provider),
            .access = ps::access_gate(std::move(*access)),
            .extra_ca_file = std::string(config::extra_ca_file),
        };
    });
    if (!started) platform::fatal("unable to create thread with 8MiB stack: " + started.error().message);
    return std::move(*made);
}

address::Address live_address_or_stop(std::string_view text) {
    auto parsed = address::Address::parse(text);
    if (!parsed) platform::fatal("the live address is a valid address: " + parsed.error().message);
    return std::move(*parsed);
}

// Example: an exit request whose exit_code() tests false gives refuse_exit, one that tests true
// gives none, a reopen gives show_main, and every other event gives none.
RunEventAction run_event_action(const ps::RunEvent& event) {
    using Kind = ps::RunEvent::Kind;
    if (event.kind() == Kind::exit_requested && !event.exit_code()) return RunEventAction::refuse_exit;
    if (event.kind() == Kind::reopen) return RunEventAction::show_main;
    return RunEventAction::none;
}

void on_run_event(const ps::AppHandle& app, ps::RunEvent& event) {
    switch (run_event_action(event)) {
    case RunEventAction::refuse_exit:
        event.prevent_exit();
        break;
    case RunEventAction::show_main:
        shell::show_main(app);
        break;
    case RunEventAction::none:
        break;
    }
}

void run(std::optional<platform::single_instance::Claim> claim) {
    ps::AppBuilder builder;
    builder.plugin(single_instance_plugin(std::move(claim), on_second_instance))
        .plugin(shell::opener_plugin())
        .plugin(updater::plugin());
    // The built-in live address is parsed here, before the app is built, so a bad one stops the
    // program early.
    builder.manage(live_address_or_stop(config::live_address));
    builder.manage_new<shell::Page>();
    builder.on_page_command(on_page_command)
        .on_menu_event(menu::on_menu_event)
        .on_menu_opening(menu::on_menu_opening)
        .setup(on_setup);

    auto context = make_context(offline::asset_table());
    auto app = std::move(builder).build(std::move(context));
    if (!app) platform::fatal("Kelmora Trading could not start: " + app.error().message);
    // Returns only when the setup hook failed, with the shell's message.
    const platform::Error error = std::move(*app).run(on_run_event);
    platform::fatal(error.message);
}
