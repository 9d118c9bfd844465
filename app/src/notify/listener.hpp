#pragma once
// The notification centre's delegate: it lets notifications show in full
// while the program is in front, and turns a press into a `Pressed` for the
// press callback.
//
// Threads: `start` once, on the main thread, during start-up. The centre
// calls the listener on a thread of its own; the press callback runs there,
// so it must be safe to call from any thread.

#include <atomic>
#include <functional>
#include <memory>

#include "notify/records.hpp"
#include "notify/system.hpp"
#include "platform/notifications/centre.hpp"

namespace notify::system {

using PressCallback = std::function<void(Pressed)>;

// A cell set at most once; once set it is read without a lock. It keeps its
// callback for as long as it lives.
class PressCell {
  public:
    PressCell() = default;
    ~PressCell() { delete slot_.load(); }
    PressCell(const PressCell&) = delete;
    PressCell& operator=(const PressCell&) = delete;

    // False when a callback is there already; `callback` is then dropped.
    bool set(PressCallback callback);
    const PressCallback* get() const { return slot_.load(std::memory_order_acquire); }

  private:
    std::atomic<PressCallback*> slot_{nullptr};
};

// The process's press callback. Never destroyed: the centre's thread may
// still read it while the process ends.
extern PressCell& ON_PRESSED;

// Banner, list and sound.
inline constexpr unsigned presentation_in_front = platform::notifications::presentation::banner |
                                                  platform::notifications::presentation::list |
                                                  platform::notifications::presentation::sound;

// The press a response stands for: the request's identifier, and its
// user-information "href" when that is text (an empty text included).
Pressed pressed_from(const platform::notifications::Response& response);

class Listener final : public platform::notifications::Delegate {
  public:
    explicit Listener(const PressCell& cell) : cell_(cell) {}
    void will_present(const platform::notifications::Request& request, std::function<void(unsigned)> done) override;
    // Every response counts as a press. The press callback runs on this
    // thread and returns before `done` is called.
    void did_receive(const platform::notifications::Response& response, std::function<void()> done) override;

  private:
    const PressCell& cell_;
};

// Stores `callback` in `cell` unless one is there, then, when the process has
// a bundle identifier, makes a listener the centre's delegate.
void start(PressCallback callback, const Host& host = process_host(), PressCell& cell = ON_PRESSED);

} // namespace notify::system
