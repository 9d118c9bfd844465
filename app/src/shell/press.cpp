#include "shell/press.hpp"

#include <utility>

#include "bridge/press.hpp"
#include "shell/main_window.hpp"
#include "shell/page.hpp"

namespace shell {
namespace ps = platform::shell;

// The press is stored before `ready` is read here, and the page-load handler
// sets `ready` before it calls tell_page; whichever comes second finds both
// the press and the flag. Taking the press under its lock delivers it once.

void pressed(const ps::AppHandle& app, notify::Pressed press) {
    app.state<Page>().pending.put(std::move(press));
    show_main(app);
    tell_page(app);
}

void tell_page(const ps::AppHandle& app) {
    Page& page = app.state<Page>();
    if (!page.ready.load()) return;
    const auto main = app.window("main");
    if (!main) return;
    auto press = page.pending.take();
    if (!press) return;
    main->eval(bridge::press_script(*press));
}

} // namespace shell
