#pragma once
// A message bus of the test's own, with the fake notification service
// (tests/support/fake_notifications.py) on it. The bus serves no activatable
// services and DBUS_SESSION_BUS_ADDRESS is pointed at it, so nothing a test
// runs can reach the user's session bus.
//
// Threads: the test's thread.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace testing_bus {

class PrivateBus {
  public:
    // Starts the bus in a fresh temporary directory.
    static platform::Result<std::unique_ptr<PrivateBus>> start();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }
    // A private directory that lives as long as the bus.
    const std::filesystem::path& dir() const { return dir_; }

    // The fake service: started, stopped (a later start is a new owner).
    platform::Status start_service();
    void stop_service();

    // What the service recorded and shows (see the script for the shapes).
    nlohmann::json calls();
    nlohmann::json shown();
    // The Notify calls only.
    nlohmann::json notify_calls();

    void invoke(std::uint32_t id, const std::string& action);
    void dismiss(std::uint32_t id);
    void emit(std::uint32_t id, const std::string& action);
    void set_failure(const std::string& name, const std::string& message);
    void set_notify_delay(std::chrono::milliseconds delay);
    void set_keep_on_invoke(bool keep);
    // What GetCapabilities answers from now on ("actions", "body", "body-markup", ...).
    void set_capabilities(const std::vector<std::string>& capabilities);
    // How often GetCapabilities was called.
    std::size_t capability_calls();

    // Sends ActionInvoked from the test's own connection straight to
    // `destination`: a peer pretending to be the service.
    void spoof_action(const std::string& destination, std::uint32_t id, const std::string& action);

  private:
    PrivateBus() = default;
    void control(const char* method, GVariant* parameters);
    std::string control_text(const char* method);

    std::filesystem::path dir_;
    std::string address_;
    pid_t daemon_ = -1;
    pid_t service_ = -1;
    GDBusConnection* connection_ = nullptr;
};

// Polls `done` until it holds or `limit` has passed; true when it held.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace testing_bus
