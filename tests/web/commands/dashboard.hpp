#pragma once
// What the page-command scenarios share: private folders, a private bus with
// the fake notification service, the test dashboard (pages/dashboard.html)
// on a loopback HTTPS server, and what the page reports through the "report"
// command. Call it first in the scenario's child process.
//
// Threads: the scenario's driver thread, except `reports`, which the main
// thread fills.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/bus.hpp"
#include "support/fake_notifications.hpp"
#include "web_test.hpp"

namespace kelmora::test {

// The user's decision as the desktop centre keeps it.
enum class Decided { allowed, refused, undecided };

class Dashboard {
  public:
    // `identifier` names the per-application data folder the decision goes in.
    Dashboard(std::string identifier, Decided decided);

    const PrivateBus& bus() const { return *bus_; }
    FakeNotifications& service() { return *service_; }
    HttpsServer& server() { return *server_; }
    std::filesystem::path data_dir() const;
    // "https://localhost:PORT"; the live address is that with "/".
    std::string origin() const;

    // A builder whose page commands go to `commands`, except "report".
    platform::shell::AppBuilder builder(platform::shell::PageCommandHandler commands);

    // The bus and the folders go with the application.
    void clean_up_with(const platform::shell::AppHandle& app);

    // The window "main" on the dashboard with the page bridge script, once the
    // page has loaded.
    platform::shell::Window open(const platform::shell::AppHandle& app);

    // Waits until the page has reported `report`.
    bool reported(const nlohmann::json& report, std::chrono::milliseconds limit = 20s);
    // The service's number for the notification on screen with `summary`; 0
    // when none shows up.
    std::uint32_t on_screen(const std::string& summary);
    // Whether the program has taken notification `number` away.
    bool closed_by_program(std::uint32_t number);

    Inbox<nlohmann::json> reports;

  private:
    std::string identifier_;
    std::filesystem::path environment_;
    std::optional<PrivateBus> bus_;
    std::optional<FakeNotifications> service_;
    std::unique_ptr<HttpsServer> server_;
};

// The title of the question that asks the user for permission.
inline constexpr const char* question_title = "\u201cKelmora Trading\u201d Would Like to Send You Notifications";

// The completion value of `script` in the window's page, as JSON.
nlohmann::json evaluate(const platform::shell::Window& window, std::string script);

// A gate a thread waits at until the test opens it (20 s at most).
class Latch {
  public:
    void hold();
    void open();
    void pass();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
};

} // namespace kelmora::test
