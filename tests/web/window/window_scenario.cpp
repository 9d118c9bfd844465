/*
 * Builds one window scenario in the child: a private root, with or without openbox, a recorder of
 * handed-over addresses, and either a live HTTPS server started at once or a free port kept for
 * serve(). The origin is fixed before any server runs, and the builder and context are made from
 * it. run moves the builder, context and driver into run_window_scenario; the other two runs wrap
 * the driver to build the main window first.
 */
#include "window_scenario.hpp"

#include <cstdio>
#include <cstdlib>

#include "menu/menu.hpp"
#include "shell/main_window.hpp"

namespace kelmora::window_test {
namespace fs = std::filesystem;
namespace ps = platform::shell;

// Initialisers run in declaration order, so options_ is already set when root_ and port_ read it.
WindowScenario::WindowScenario(ScenarioOptions options)
    : options_(std::move(options)), root_(private_child(options_.window_manager ? kelmora::test::WindowManager::openbox
                                                                                : kelmora::test::WindowManager::none)),
      opened_(root_), port_(options_.serve_later ? free_port() : 0) {
    if (!options_.serve_later) server_.emplace(serve_pages(0, options_.routes));
    origin_ = server_ ? server_->origin() : "https://localhost:" + std::to_string(port_);
    builder_ = window_builder(origin_);
    context_ = window_context(origin_);
}

HttpsServer& WindowScenario::server() {
    if (!server_) {
        std::fprintf(stderr, "the live server was asked for before it was started\n");
        // Ends the child at once with status 4, without destructors.
        std::_Exit(4);
    }
    return *server_;
}

HttpsServer& WindowScenario::serve() {
    // Only the first call starts the server; later calls return the same one.
    if (!server_) server_.emplace(serve_pages(port_, options_.routes));
    return *server_;
}

void WindowScenario::run(kelmora::test::Driver driver) {
    // builder_ and context_ are moved out, so one scenario runs once.
    run_window_scenario(root_, std::move(builder_), std::move(driver), std::move(context_));
}

void WindowScenario::run_with_main(MainDriver driver) {
    run([this, driver = std::move(driver)](const ps::AppHandle& app) {
        if (options_.go_menu) {
            ASSERT_TRUE(menu::install(app));
        }
        // The marker must be written before create_main reads it.
        if (options_.open_hidden) shell::open_hidden_next_time(app);
        const auto main = shell::create_main(app);
        ASSERT_TRUE(main) << main.error().message;
        driver(app, *main);
    });
}

void WindowScenario::run_on_dashboard(MainDriver driver) {
    run_with_main([this, driver = std::move(driver)](const ps::AppHandle& app, const ps::Window& main) {
        ASSERT_TRUE(shows(main, origin_ + "/"));
        driver(app, main);
    });
}

} // namespace kelmora::window_test
