#include "shell/main_window.hpp"

#include <chrono>
#include <fstream>
#include <system_error>
#include <utility>

#include "address/address.hpp"
#include "bridge/bridge.hpp"
#include "notify/system.hpp"
#include "platform/assets/serve.hpp"
#include "shell/navigation.hpp"
#include "shell/page.hpp"
#include "shell/policy.hpp"
#include "shell/press.hpp"

namespace shell {
namespace ps = platform::shell;

namespace {

constexpr std::string_view main_label = "main";
constexpr std::string_view marker_name = "open-hidden";
constexpr ps::Size main_size{1320, 880};
constexpr ps::Size main_min_size{380, 560};
// How long the dashboard's page may take to start arriving once the offline
// page has left for it. The offline page's own check waits 15 s for an
// answer; a navigation gets longer than that, so a slow dashboard that
// passed the check is not cut off sooner than the check itself would be.
constexpr std::chrono::seconds dashboard_commit_limit{20};

// A started load makes the page not ready; a finished one makes it ready when
// it is the live origin's, and hands over a waiting press.
void on_main_page_load(const ps::AppHandle& app, ps::PageLoad load, std::string_view url) {
    Page& page = app.state<Page>();
    if (load == ps::PageLoad::started) {
        page.ready.exchange(false);
        return;
    }
    // Set before the press is taken: see press.cpp.
    page.ready.exchange(owned_text(app.state<address::Address>(), url));
    tell_page(app);
}

// A dashboard that cannot load goes back to the offline page, which says so
// and keeps trying; the engine's error page would stay for good. The query
// makes the page wait for its next try, so a dashboard that answers the check
// but fails to load is not asked again at once, over and over; it also makes
// the address differ from the offline page that may still be showing, so the
// page loads afresh. The page still showing replaces itself by the offline
// page, as the offline page later replaces itself by the dashboard, so the
// history holds what it held before and Back never leads to the offline page;
// a page that cannot run the script is left by an ordinary load.
bool on_main_load_failed(const ps::AppHandle& app, const ps::Window& window, std::string_view url) {
    if (!owned_text(app.state<address::Address>(), url)) return false;
    std::string offline = std::string(ps::asset_origin) + "/?unreachable";
    std::string script = "location.replace(\"" + offline + "\");";
    window.eval(std::move(script), [window, offline = std::move(offline)](platform::Result<std::string> replaced) {
        if (!replaced) window.navigate(offline);
    });
    return true;
}

// The main window only hides; its page keeps running and stays as it was.
// Should it ever be destroyed, no finished page shows any more, so a press
// waits for the dashboard of the window built in its place.
void on_main_close_requested(const ps::AppHandle& app, const ps::Window& window, ps::WindowEvent& event) {
    switch (event.kind()) {
    case ps::WindowEvent::Kind::close_requested:
        event.prevent_close();
        window.hide();
        break;
    case ps::WindowEvent::Kind::destroyed:
        app.state<Page>().ready.exchange(false);
        break;
    case ps::WindowEvent::Kind::files_dropped:
        break;
    }
}

// Removes the marker; true when it was there and is gone now.
bool consume_marker(const ps::AppHandle& app) {
    const auto note = open_hidden_note(app);
    if (!note) return false;
    std::error_code error;
    return std::filesystem::remove(*note, error) && !error;
}

} // namespace

platform::Result<ps::Window> create_main(const ps::AppHandle& app) {
    const auto& live = app.state<address::Address>();
    const auto word = notify::word(notify::system::permission());
    std::string script = bridge::script(live, word);
    const bool hidden = consume_marker(app);

    return ps::WindowBuilder(app, std::string(main_label), ps::WindowUrl::app("index.html"))
        .title(window_title(app.config().product_name))
        .visible(!hidden)
        .inner_size(main_size)
        .min_inner_size(main_min_size)
        .file_drop(false)
        .background_throttling(false)
        .initialization_script(std::move(script))
        .on_navigation(navigation_handler(app))
        .on_new_window(new_window_handler(app))
        .on_download(download_handler(app))
        // A dashboard that stalls, or answers with a download, fails as one
        // that cannot be reached does: back to the offline page.
        .commit_limit(dashboard_commit_limit)
        .on_load_failed(
            [app](const ps::Window& window, std::string_view url) { return on_main_load_failed(app, window, url); })
        .on_page_load(
            [app](const ps::Window&, ps::PageLoad load, std::string_view url) { on_main_page_load(app, load, url); })
        // Given with the build, so no close request can come before it.
        .on_window_event(
            [app](const ps::Window& window, ps::WindowEvent& event) { on_main_close_requested(app, window, event); })
        .build();
}

void show_main(const ps::AppHandle& app) {
    auto main = app.window(main_label);
    if (!main) {
        auto built = create_main(app);
        if (!built) return;
        main = std::move(*built);
    }
    main->unminimize();
    main->show();
    main->set_focus();
}

bool main_is_showing(const ps::AppHandle& app) {
    const auto main = app.window(main_label);
    return main && main->is_visible().value_or(false);
}

bool some_window_showing(const ps::AppHandle& app) {
    for (const auto& window : app.windows())
        if (window.is_visible().value_or(false)) return true;
    return false;
}

std::optional<ps::Window> current(const ps::AppHandle& app) {
    for (const auto& window : app.windows())
        if (window.is_focused().value_or(false)) return window;
    return app.window(main_label);
}

std::optional<std::filesystem::path> open_hidden_note(const ps::AppHandle& app) {
    auto dir = app.data_dir();
    if (!dir) return std::nullopt;
    return *dir / marker_name;
}

void open_hidden_next_time(const ps::AppHandle& app) {
    const auto note = open_hidden_note(app);
    if (!note) return;
    std::error_code ignored;
    std::filesystem::create_directories(note->parent_path(), ignored);
    std::ofstream(*note, std::ios::binary | std::ios::trunc);
}

} // namespace shell
