#pragma once
// One main-window scenario's set-up, as every test of the window side needs
// it: the child's private folders and X server, a recorder as the default
// handler for outside addresses, the live server serving tests/web/window/pages
// and the program's window side of the application, run as run_window_scenario
// runs it. Make it first in the child; it lives until the child ends, so its
// drivers may hold references into it.
//
// Threads: made and adjusted on the child's main thread before a run; the
// server, the recorder and origin() may then be used from the driver's thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "window_support.hpp"

namespace kelmora::window_test {

struct ScenarioOptions {
    // Answered before the pages; server().set_routes() changes them later.
    Routes routes = {};
    // Nothing answers at the live address until the driver calls serve(); a
    // free port is chosen for it meanwhile.
    bool serve_later = false;
    // The Go menu installed before the main window is built.
    bool go_menu = false;
    // The open-hidden marker written before the main window is built, as an
    // update leaves it.
    bool open_hidden = false;
    // Openbox on the scenario's X server, for minimised windows.
    bool window_manager = false;
};

// Gets the main window that the scenario built.
using MainDriver = std::function<void(const platform::shell::AppHandle& app, const platform::shell::Window& main)>;

class WindowScenario {
  public:
    explicit WindowScenario(ScenarioOptions options = {});
    WindowScenario(const WindowScenario&) = delete;
    WindowScenario& operator=(const WindowScenario&) = delete;

    // The folder that holds the private folders, removed when the
    // application ends.
    const std::filesystem::path& root() const { return root_; }
    const OpenedRecord& opened() const { return opened_; }
    // The live address's origin ("https://localhost:PORT"), known before its
    // server runs.
    const std::string& origin() const { return origin_; }

    // The live server. With serve_later, serve() starts it on the chosen port
    // (once); server() before that ends the child.
    HttpsServer& server();
    HttpsServer& serve();

    // What the application is built from (window_builder) and run in
    // (window_context); adjust them before a run.
    platform::shell::AppBuilder& builder() { return builder_; }
    platform::shell::Context& context() { return context_; }

    // Runs the application with `driver`, which builds what it needs.
    [[noreturn]] void run(kelmora::test::Driver driver);
    // Builds the main window first, after the options' menu and marker.
    [[noreturn]] void run_with_main(MainDriver driver);
    // As run_with_main, once the main window shows the live address's
    // first page, loaded.
    [[noreturn]] void run_on_dashboard(MainDriver driver);

  private:
    ScenarioOptions options_;
    std::filesystem::path root_;
    OpenedRecord opened_;
    std::uint16_t port_ = 0;
    std::optional<HttpsServer> server_;
    std::string origin_;
    platform::shell::AppBuilder builder_;
    platform::shell::Context context_;
};

} // namespace kelmora::window_test
