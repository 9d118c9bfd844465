#pragma once
// Support for the main-window scenarios: the program's own window code on a
// real shell application (in a child process, see web_test.hpp), a local
// HTTPS server standing in for the live address, and a recording default
// handler for outside addresses registered in the private XDG folders.
//
// Threads: everything here may be used from the scenario's driver thread;
// the server's log and OpenedRecord from any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell/app.hpp"
#include "web_test.hpp"

namespace kelmora::window_test {

using namespace std::chrono_literals;
using kelmora::test::default_wait;
using kelmora::test::eventually;
using kelmora::test::HttpsServer;
using kelmora::test::Route;
using kelmora::test::Routes;

// Private XDG folders (private_environment()) and an X server of the
// child's own, so that focus and typed keys are not shared with tests running
// beside it; with openbox on it when `manager` says so. Call first in the
// child; returns the folder that holds the rest. The X server ends with the
// child.
std::filesystem::path private_child(kelmora::test::WindowManager manager = kelmora::test::WindowManager::none);

// A free loopback port for a server that starts later.
std::uint16_t free_port();

// The one test server (support/https_server.hpp) serving
// tests/web/window/pages on 127.0.0.1 with the test authority's certificate,
// at `port` (0: an ephemeral one). `routes` answer before the pages and may be
// replaced while it runs. A server that cannot start ends the child.
kelmora::test::HttpsServer serve_pages(std::uint16_t port = 0, kelmora::test::Routes routes = {});

// Registers a recorder as the default handler for http, https, mailto and
// tel in the private XDG folders under `root` (from private_environment());
// each address the program opens outside is appended to a file.
class OpenedRecord {
  public:
    explicit OpenedRecord(const std::filesystem::path& root);
    std::vector<std::string> addresses() const;
    bool wait_for_count(std::size_t n, std::chrono::milliseconds timeout = default_wait) const;

  private:
    std::filesystem::path log_;
};

// The test context with the offline page served under the asset scheme, its
// policy letting the page reach `live_origin`.
platform::shell::Context window_context(const std::string& live_origin);

// An app builder as run() assembles it for the window side: the link-opener,
// the live address `live_origin`, an empty Page and the menu's listeners.
platform::shell::AppBuilder window_builder(const std::string& live_origin);

// Runs the scenario on `builder` (from window_builder) in `context` (from
// window_context) with the program's run event handler, so an exit without a
// code is refused as in the program. `root` (from private_child()) is removed
// when the application ends. WindowScenario (window_scenario.hpp) puts these
// pieces together.
[[noreturn]] void run_window_scenario(const std::filesystem::path& root, platform::shell::AppBuilder builder,
                                      kelmora::test::Driver driver, platform::shell::Context context);

// Runs `script` in the window's page; its completion value as JSON text.
std::optional<std::string> js(const platform::shell::Window& window, const std::string& script);
std::optional<nlohmann::json> js_json(const platform::shell::Window& window, const std::string& script);

// Waits until `script` gives `expected` (as JSON) in the window's page.
bool js_until(const platform::shell::Window& window, const std::string& script, const nlohmann::json& expected,
              std::chrono::milliseconds timeout = default_wait);

// Waits until the window shows `url` with its document complete.
bool shows(const platform::shell::Window& window, const std::string& url,
           std::chrono::milliseconds timeout = default_wait);

// Waits for the window labelled `label`.
std::optional<platform::shell::Window> window_named(const platform::shell::AppHandle& app, std::string_view label,
                                                    std::chrono::milliseconds timeout = default_wait);

// Clicks the pointer's first button at (x, y) inside the program's only
// visible window, as a user does (XTest, through xdotool on the child's own X
// server), so the page sees a click that a user made.
bool click_in_window(int x = 400, int y = 400);

// Clicks the element `id` of the window's page with the pointer's `button`,
// as a user does: the window is given focus and the element made to cover
// its view, and the press goes through XTest to the focused window. The one
// covered before goes back to its place.
bool user_click(const platform::shell::Window& window, const std::string& id, int button = 1);

// Asks for `url` in a new window from a click on the dashboard's "opener"
// button, as a page does when the user clicks.
bool open_by_click(const platform::shell::Window& window, const std::string& url);

// Types `keys` (xdotool's names, e.g. "ctrl+r" or "Down Down Return") on the
// X server's keyboard; they go to the focused window or the open menu.
bool type_keys(const std::string& keys);

// The entries of the context menu that shows, as a user can pick them with
// the arrow keys (shown, sensitive, no separators), by label; none while no
// context menu shows. Asks the main thread.
std::optional<std::vector<std::string>> context_menu(const platform::shell::AppHandle& app);

// How many of this process's windows the X server shows; a minimised or
// hidden window is not among them.
std::size_t windows_on_screen();

// The dashboard page's timer ticks per second, measured over `span`.
double timer_rate(const platform::shell::Window& window, std::chrono::milliseconds span = 2s);

} // namespace kelmora::window_test
