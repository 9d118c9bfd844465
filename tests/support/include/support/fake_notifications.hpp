#pragma once
// The fake desktop notification service (fake_notifications.py) on a
// PrivateBus, and the test's hold on it: what it was asked and shows, and the
// user's part (pressing, dismissing) played through its control object.
// Anything that goes wrong talking to it throws std::runtime_error, which
// fails the test that asked.
//
// Threads: the test's own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "support/bus.hpp"
#include "support/process.hpp"

namespace kelmora::test {

class FakeNotifications {
  public:
    // Connects to `bus`, which must outlive this; the service starts with start().
    explicit FakeNotifications(const PrivateBus& bus);
    ~FakeNotifications();
    FakeNotifications(const FakeNotifications&) = delete;
    FakeNotifications& operator=(const FakeNotifications&) = delete;

    // Starts the service, once it owns its name; after stop() a new one
    // starts, with nothing recorded and numbering from 1 again.
    platform::Status start();
    void stop();

    // What the service recorded and shows (the shapes are in the script).
    nlohmann::json calls() const;
    nlohmann::json shown() const;
    // The Notify calls only.
    nlohmann::json notify_calls() const;
    // How often GetCapabilities was called.
    std::size_t capability_calls() const;

    void invoke(std::uint32_t id, const std::string& action);
    void dismiss(std::uint32_t id);
    // ActionInvoked for any number, shown or not.
    void emit(std::uint32_t id, const std::string& action);
    // Notify fails with that D-Bus error from now on; an empty name clears it.
    void set_failure(const std::string& name, const std::string& message);
    void set_notify_delay(std::chrono::milliseconds delay);
    void set_keep_on_invoke(bool keep);
    // What GetCapabilities answers from now on ("actions", "body", "body-markup", ...).
    void set_capabilities(const std::vector<std::string>& capabilities);

    // Sends ActionInvoked from the test's own connection straight to
    // `destination`: a peer pretending to be the service.
    void spoof_action(const std::string& destination, std::uint32_t id, const std::string& action);

  private:
    struct Connection;

    const PrivateBus& bus_;
    std::unique_ptr<Connection> connection_;
    std::optional<Process> service_;
};

} // namespace kelmora::test
