#pragma once
// Support for the shell's web tier: each scenario runs as a whole application
// in a child process (a GoogleTest death test), in private folders, against a
// real web view and a loopback HTTPS server. The scenario's driver runs on a
// thread of its own and uses the app handle as any other thread would; its
// end ends the process, with status 0 when no expectation failed, else 1
// with the failures on standard error.
//
// Threads: Inbox and the server's log may be used from any thread.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/shell/app.hpp"
#include "support/display.hpp"
#include "support/https_server.hpp"
#include "support/wait.hpp"

namespace kelmora::test {

using namespace std::chrono_literals;

// Things that arrive from the main thread, and waits for them that end.
template <class T> class Inbox {
  public:
    void push(T value) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(value));
        }
        changed_.notify_all();
    }
    std::vector<T> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    // True once `done(items)` holds; false when `timeout` passes first.
    bool wait(const std::function<bool(const std::vector<T>&)>& done,
              std::chrono::milliseconds timeout = default_wait) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(items_); });
    }
    bool wait_for_count(std::size_t n, std::chrono::milliseconds timeout = default_wait) const {
        return wait([n](const auto& items) { return items.size() >= n; }, timeout);
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<T> items_;
};

// Private XDG folders, no session or accessibility bus; returns the folder
// that holds them. Call first in the child process.
std::filesystem::path private_environment();

// An X server of the child's own (Xvfb), for scenarios that use the pointer
// or the focus, which are shared by everything on a display; with openbox on
// it where minimising needs a window manager. Call before the application is
// built; the server ends with the child.
void private_display(int width = 1280, int height = 1024, WindowManager manager = WindowManager::none);

// tests/web/pages of the shell, served by the test servers.
std::filesystem::path pages_dir();

enum class Certificate {
    trusted,   // signed by the build's test authority, which test_context() trusts
    untrusted, // self-signed
};
// The one test server (support/https_server.hpp) serving the files of `root`
// on 127.0.0.1; a server that cannot start ends the child.
HttpsServer serve_files(const std::filesystem::path& root, Certificate certificate = Certificate::trusted);

// The shell's settings for tests: its own identifier and package, the test
// authority trusted beside the system store.
platform::shell::Context test_context();

using Driver = std::function<void(const platform::shell::AppHandle&)>;

// A scenario's own deadline: each of its waits has one, so this only ends a
// scenario that hangs, before CTest's own timeout, with its failures shown.
// Generous: on a loaded two-core machine a scenario with many page loads
// takes minutes.
inline constexpr std::chrono::seconds scenario_deadline{240};

// Builds the application and runs it; its setup hook starts `driver` on a
// thread of its own, and the driver's end asks to exit with 0 or, after a
// failed expectation (from any thread of the child), 1. A scenario that
// outlives scenario_deadline ends with status 3.
[[noreturn]] void run_scenario(platform::shell::AppBuilder builder, Driver driver,
                               platform::shell::RunEventHandler on_event = {},
                               platform::shell::Context context = test_context());

// From here on the child's failed expectations, on any thread, are kept for
// report_child_failures (run_scenario calls it).
void collect_child_failures();
// Writes the failures not written yet to standard error; the number so far.
int report_child_failures();
// Ends a child that runs no scenario: status 1 after a failure, else 0.
[[noreturn]] void end_child();

// Runs `body` in a child process that must end with status 0.
#define KELMORA_IN_CHILD(body) EXPECT_EXIT(body, ::testing::ExitedWithCode(0), "")

// Records every page command and answers it with null, so pages can report.
struct Reports {
    Inbox<platform::shell::CommandRequest> calls;
    platform::shell::PageCommandHandler handler();
    // The payloads of the calls named `command`.
    std::vector<nlohmann::json> of(std::string_view command) const;
    bool wait_for(std::string_view command, std::size_t count = 1,
                  std::chrono::milliseconds timeout = default_wait) const;
};

} // namespace kelmora::test
