#pragma once
// A session bus of the test's own (dbus-daemon), so nothing reaches the
// machine's session bus or starts one. It activates no services: whatever a
// test needs on it (a fake notification service) the test starts itself.
//
// Threads: the test's own; with Scope::this_process it changes this
// process's DBUS_SESSION_BUS_ADDRESS, so start it before other threads.

#include <filesystem>
#include <optional>
#include <string>

#include "support/folders.hpp"
#include "support/process.hpp"

namespace kelmora::test {

class PrivateBus {
  public:
    enum class Scope {
        children,     // only programs given address() use it
        this_process, // also this process's session bus while it lives
    };
    // Throws std::runtime_error when the daemon does not come up in time.
    explicit PrivateBus(Scope scope = Scope::children);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }
    // A private folder that lives as long as the bus.
    const std::filesystem::path& dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
    std::optional<Process> daemon_;
    std::string address_;
    ScopedEnvironment environment_;
};

} // namespace kelmora::test
