#pragma once
// One running copy per user. The first copy listens on a local socket at
// socket_path(identifier); a later copy of the same user connects, hands over
// its working directory and arguments, and ends.
//
// Only copies run by the same user meet: the running copy serves connections
// from its own user alone (peer credentials), a second start hands over only
// to a copy of its own user, and the socket file is readable and writable by
// its owner only. A copy that cannot meet the others safely runs on as an
// ordinary copy. Every failure is silent; the reasons exist for tests.
//
// Threads: acquire is called once during start-up, before anything of the
// program's own starts (any thread works). Primary's members may be called
// from any thread; clean_up is also safe in a signal handler.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/runtime.hpp"
#include "platform/single_instance/hand_over.hpp"

namespace platform::single_instance {

struct Settings {
    // How long a start waits for another start of the same user to finish
    // claiming the socket.
    std::chrono::milliseconds lock_wait{5000};
    // Bounds a hand-over on either side, so a stuck peer never holds a
    // start or the listener for ever.
    std::chrono::milliseconds io_timeout{5000};
    // Larger messages are dropped; real ones are bounded by the system's
    // argument limit (a few MiB, at most three times that after U+FFFD).
    std::size_t max_message = 32u << 20;
};

// Called for each complete, well-formed hand-over from a copy of this user.
using OnSecondInstance = std::function<void(std::vector<std::string> args, std::string cwd)>;

namespace detail {
struct Listening;
}

// This copy is the running copy: it holds the listening socket. Keep it for
// the life of the process; destroying it gives the role up (clean_up).
class Primary {
  public:
    explicit Primary(std::shared_ptr<detail::Listening> state);
    Primary(Primary&&) noexcept;
    Primary& operator=(Primary&&) noexcept;
    ~Primary();

    const std::string& path() const;

    // Serves hand-overs until clean_up: the accept loop waits on the run
    // time's blocking pool, so it holds none of the workers, and calls
    // `callback` on that thread, one message at a time, in arrival order.
    // Only the first call starts a listener.
    void start_listener(OnSecondInstance callback, Runtime& runtime = Runtime::shared());

    // Removes the socket file when it is still the one this copy made, and
    // stops the listener. Idempotent; only async-signal-safe calls. Run it at
    // every exit, and before a restart starts the new copy.
    void clean_up() noexcept;

    // The same clean-up as a callable that shares the socket's state, for
    // whoever runs the program's exit.
    std::function<void()> clean_up_function() const;

  private:
    std::shared_ptr<detail::Listening> state_;
};

// Another copy of this user took the hand-over: end with exit status 0.
struct HandedOver {};

// Runs as an ordinary copy, without single-instance protection.
struct Unprotected {
    std::string reason;
};

using Outcome = std::variant<HandedOver, Primary, Unprotected>;

// Hands this process's working directory and arguments over.
Outcome acquire(std::string_view identifier);
Outcome acquire(std::string_view identifier, const HandOver& self, const Settings& settings = {});

} // namespace platform::single_instance
