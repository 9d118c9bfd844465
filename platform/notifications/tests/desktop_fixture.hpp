#pragma once
// A desktop centre on a bus of the test's own, with the fake notification
// service on it and the per-application folder in the bus's folder: the one
// set-up of the centre's own tests and of the program's notification
// commands on it.
//
// Threads: the test's own; the centre runs its threads as it always does.

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/notifications/centre.hpp"
#include "support/bus.hpp"
#include "support/fake_notifications.hpp"

namespace kelmora::test {

class DesktopCentreTest : public ::testing::Test {
  protected:
    // `app_name` is the name the desktop shows for the program.
    explicit DesktopCentreTest(std::string app_name) : app_name_(std::move(app_name)) {}

    // Starts the service and makes the centre.
    void SetUp() override;
    // The centre goes before the service it talks to.
    void TearDown() override;

    // A centre of the same program on the private bus, which asks the service afresh.
    std::shared_ptr<platform::notifications::Centre> make_centre() const;

    static constexpr const char* identifier = "trade.kelmora.test";
    // What every call names as the program's icon; the desktop entry is the identifier.
    static constexpr const char* icon = "file:///opt/Kelmora%20Test.app/Contents/Resources/icon.png";

    // Named as this process's session bus too, so nothing a test starts
    // reaches the user's.
    PrivateBus bus{PrivateBus::Scope::this_process};
    FakeNotifications service{bus};
    std::filesystem::path data_dir = bus.dir() / "data" / identifier;
    std::shared_ptr<platform::notifications::Centre> centre;

  private:
    std::string app_name_;
};

// What a press reached (a delegate's response, a callback's press), in
// order, with the thread it came on; while the test holds it, the press
// waits, so the test sees what happens before it returns.
template <class T> class HeldPresses {
  public:
    // Records `press`, then waits while held.
    void arrive(T press) {
        std::unique_lock lock(mutex_);
        seen_.push_back(std::move(press));
        thread_ = std::this_thread::get_id();
        changed_.notify_all();
        changed_.wait(lock, [&] { return !holding_; });
        returned_ = true;
    }
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        changed_.notify_all();
    }
    std::vector<T> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::thread::id thread() {
        std::lock_guard lock(mutex_);
        return thread_;
    }
    // Whether a press has come back from waiting.
    bool returned() {
        std::lock_guard lock(mutex_);
        return returned_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool returned_ = false;
    std::vector<T> seen_;
    std::thread::id thread_;
};

} // namespace kelmora::test
