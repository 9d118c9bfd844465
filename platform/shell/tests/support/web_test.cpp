/*
 * Runs each web scenario as a whole application inside a GoogleTest death-test child, and ends
 * that child itself with a status that tells what happened. The child's exit codes are: 0 or 1
 * from the failures collected; 3 for the scenario deadline; 4 when the display or server cannot
 * start; 5 for a failed build; 6 when run returns. Failed expectations from any thread are
 * intercepted into one array, which report_child_failures prints. run_scenario starts a watchdog
 * thread, then builds the app, whose setup hook starts the driver thread; the driver's end asks
 * the app to exit. Reports collects page commands for drivers to wait on.
 */
#include "web_test.hpp"

#include "support/display.hpp"
#include "support/folders.hpp"

#include <gtest/gtest-spi.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kelmora::test {
namespace fs = std::filesystem;
using namespace platform::shell;

namespace {

// Scenarios start threads and a toolkit; each child is a fresh process.
class ThreadsafeDeathTests : public ::testing::Environment {
    // The threadsafe style starts the child by re-running the test binary, so it does not fork a
    // process that already has threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
[[maybe_unused]] ::testing::Environment* const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests);

// A child's failed expectations, from any of its threads, are collected here
// and written to standard error, which the death test shows.
::testing::TestPartResultArray* child_failures() {
    // Both objects are leaked on purpose, so interception stays installed and the array stays
    // valid while detached threads may still report.
    static auto* results = new ::testing::TestPartResultArray;
    static auto* intercept = new ::testing::ScopedFakeTestPartResultReporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, results);
    (void)intercept;
    return results;
}

} // namespace

// `printed` keeps each failure from being written twice, but the return value counts all of them.
// For example, two failures print both and return 2; after a third failure, a second call prints
// only that one and returns 3.
int report_child_failures() {
    static std::mutex mutex;
    static int printed = 0;
    // The driver thread and end_child may both call this.
    std::lock_guard lock(mutex);
    const auto* results = child_failures();
    int failed = 0;
    for (int i = 0; i < results->size(); ++i) {
        const auto& r = results->GetTestPartResult(i);
        if (!r.failed()) continue;
        if (i >= printed)
            std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
        ++failed;
    }
    printed = results->size();
    return failed;
}

void end_child() {
    const int failed = report_child_failures();
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit skips static destructors and stdio clean-up, hence the explicit flushes above.
    std::_Exit(failed > 0 ? 1 : 0);
}

namespace {
fs::path private_root;
}

// The folders are kept and leaked because the child's `_Exit` runs no destructor to remove them.
// run_scenario removes private_root in the app's clean-up instead.
fs::path private_environment() {
    // Removed by the scenario's clean-up: the child ends with _exit.
    auto* folders = new Folders("kelmora-shell-web");
    folders->keep();
    // The child's home and temporary folder stay the test's: a scenario
    // reports to its parent through files there.
    for (const auto& [name, value] : folders->environment())
        if (value && name != "HOME" && name != "TMPDIR") setenv(name.c_str(), value->c_str(), 1);
    // No bus to reach: nothing may start one on the tests' behalf.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folders->root() / "no-bus").string()).c_str(), 1);
    private_root = folders->root();
    return private_root;
}

void collect_child_failures() {
    child_failures();
}

// The display lives in a function-local static, so a later call starts no second display and its
// sizes and manager are ignored.
void private_display(int width, int height, WindowManager manager) {
    try {
        // Ends with the child, whose main thread started it.
        static PrivateDisplay* const display =
            new PrivateDisplay({.manager = manager, .width = width, .height = height});
        (void)display;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::_Exit(4);
    }
}

fs::path pages_dir() {
    return KELMORA_TEST_PAGES_DIR;
}

HttpsServer serve_files(const fs::path& root, Certificate certificate) {
    const auto& tls = test_tls();
    // The untrusted pair is self-signed, so a client trusting only test_context()'s authority
    // rejects it.
    auto server = HttpsServer::start({.root = root,
                                      .certificate = certificate == Certificate::trusted
                                                         ? std::pair{tls.server_cert, tls.server_key}
                                                         : std::pair{tls.untrusted_cert, tls.untrusted_key}});
    if (!server) {
        std::fprintf(stderr, "the test server did not start: %s\n", server.error().message.c_str());
        std::_Exit(4);
    }
    return std::move(*server);
}

Context test_context() {
    Context context;
    context.config.product_name = "Kelmora Test";
    context.config.version = "1.2.3";
    context.config.identifier = "test.kelmora.shell";
    context.package = platform::PackageInfo{"Kelmora Test", *platform::Version::parse("1.2.3"), "", "", "kelmora-test"};
    context.extra_ca_file = test_tls().ca.string();
    return context;
}

void run_scenario(AppBuilder builder, Driver driver, RunEventHandler on_event, Context context) {
    collect_child_failures();
    // This watchdog thread is detached; if the driver has not ended the process by the deadline,
    // it ends it with status 3.
    std::thread([] {
        std::this_thread::sleep_for(scenario_deadline);
        std::fprintf(stderr, "scenario timed out\n");
        std::_Exit(3);
    }).detach();
    builder.setup([driver = std::move(driver)](const AppHandle& app) -> platform::Status {
        // private_root is empty unless private_environment was called, so there is then nothing to
        // remove.
        if (!private_root.empty())
            app.on_cleanup([] {
                std::error_code ignored;
                fs::remove_all(private_root, ignored);
            });
        std::thread([driver, app] {
            driver(app);
            // Any failure collected so far, on any thread, makes the exit status 1.
            app.exit(report_child_failures() > 0 ? 1 : 0);
        }).detach();
        return {};
    });
    auto app = std::move(builder).build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "build failed: %s\n", app.error().message.c_str());
        std::_Exit(5);
    }
    // run is expected to end the process through exit, so reaching the next line means run
    // returned.
    const auto error = std::move(*app).run([on_event](const AppHandle& handle, RunEvent& event) {
        if (on_event) on_event(handle, event);
    });
    std::fprintf(stderr, "run returned: %s\n", error.message.c_str());
    std::_Exit(6);
}

PageCommandHandler Reports::handler() {
    // The lambda captures `this`, so the Reports must outlive every command the app can still
    // deliver.
    return [this](const AppHandle&, const CommandRequest& request, Responder responder) {
        calls.push(request);
        responder.resolve(nullptr);
        return true;
    };
}

std::vector<nlohmann::json> Reports::of(std::string_view command) const {
    std::vector<nlohmann::json> out;
    for (const auto& call : calls.items())
        if (call.command == command)
            if (const auto* json = std::get_if<nlohmann::json>(&call.payload)) out.push_back(*json);
    return out;
}

bool Reports::wait_for(std::string_view command, std::size_t count, std::chrono::milliseconds timeout) const {
    return calls.wait(
        [&](const auto& items) {
            return std::size_t(std::count_if(items.begin(), items.end(),
                                             [&](const auto& c) { return c.command == command; })) >= count;
        },
        timeout);
}

} // namespace kelmora::test
