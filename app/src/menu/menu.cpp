/*
 * Installs the application menu and carries out its items. install builds Go, adds it to the
 * standard bar, adds the switch marked from the current permission and sets the menu; a Go build
 * failure returns before any menu is set. on_menu_event sends the switch to a permission flip and
 * Go ids to navigation or a page script.
 */
#include "menu/menu.hpp"

#include <string>

#include "address/address.hpp"
#include "menu/go_menu.hpp"
#include "menu/notifications_item.hpp"
#include "notify/system.hpp"
#include "shell/main_window.hpp"

namespace menu {
namespace ps = platform::shell;

namespace {

bool allowed() {
    return notify::system::permission() == notify::Permission::Granted;
}

// As the system's settings switch would: the page's next look at the
// permission sees the new decision.
void turn_notifications_over(const ps::AppHandle& app) {
    // The mark follows what set_allowed reports back rather than the requested value, so a change
    // that does not take leaves the mark accurate.
    const auto now = notify::system::set_allowed(!allowed());
    app.set_checked(notifications_id, now == notify::Permission::Granted);
}

} // namespace

platform::Status install(const ps::AppHandle& app) {
    auto go = go_submenu();
    if (!go) return std::unexpected(go.error());
    auto bar = with_go(ps::standard_menu_bar(app.package_info()), std::move(*go));
    return app.set_menu(with_notifications_item(std::move(bar), allowed()));
}

void on_menu_opening(const ps::AppHandle& app) {
    app.set_checked(notifications_id, allowed());
}

void on_menu_event(const ps::AppHandle& app, std::string_view id) {
    if (id == notifications_id) {
        turn_notifications_over(app);
        return;
    }
    const GoAction action = go_action(id);
    if (action == GoAction::home) {
        shell::show_main(app);
        // The main window is brought forward first; if it exists, it is then sent to the address
        // held in app state.
        if (const auto main = app.window("main")) main->navigate(app.state<address::Address>().text());
        return;
    }
    const auto script = page_script(action);
    if (!script) return;
    if (const auto window = shell::current(app)) window->eval(std::string(*script));
}

} // namespace menu
