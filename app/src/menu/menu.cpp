#include "menu/menu.hpp"

#include <string>

#include "address/address.hpp"
#include "menu/go_menu.hpp"
#include "shell/main_window.hpp"

namespace menu {
namespace ps = platform::shell;

platform::Status install(const ps::AppHandle& app) {
    auto go = go_submenu();
    if (!go) return std::unexpected(go.error());
    return app.set_menu(with_go(ps::standard_menu_bar(app.package_info()), std::move(*go)));
}

void on_menu_event(const ps::AppHandle& app, std::string_view id) {
    const GoAction action = go_action(id);
    if (action == GoAction::home) {
        shell::show_main(app);
        if (const auto main = app.window("main")) main->navigate(app.state<address::Address>().text());
        return;
    }
    const auto script = page_script(action);
    if (!script) return;
    if (const auto window = shell::current(app)) window->eval(std::string(*script));
}

} // namespace menu
