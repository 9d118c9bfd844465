#pragma once
// One running copy per user. The first copy listens on a local socket at
// socket_path(identifier); a later copy of the same user connects, hands over
// its working directory and arguments, and ends.
//
// Only copies run by the same user meet: the running copy serves connections
// from its own user alone (peer credentials), a second start connects only to
// a socket file of its own user (never through a link) and hands over only to
// the listener that made that file, and the socket file is readable and
// writable by its owner only. A copy that cannot meet the others safely runs
// on as an ordinary copy. Every failure is silent; the reasons exist for tests.
//
// A start takes two steps, so that a second copy can hand over before it
// loads anything heavy: decide (connect, or claim the role), then, for a
// claim, listen, where the program wants its socket to appear. acquire does
// both at once.
//
// Threads: decide and acquire are called once during start-up, before
// anything of the program's own starts (any thread works). Primary's members
// may be called from any thread; clean_up is also safe in a signal handler.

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
#include "platform/unique_fd.hpp"

namespace platform::single_instance {

struct Settings {
    // How long a start waits for another start of the same user to finish
    // claiming the socket. A claim is held while the program brings its
    // toolkit up, which takes seconds on a loaded machine.
    std::chrono::milliseconds lock_wait{20000};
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

// Nobody of this user listens: this copy is to become the running copy. It
// holds the start-up lock, when it could be had, until listen, so a start
// of this user meanwhile waits and then hands over to it.
class Claim {
  public:
    // `lock` is the descriptor of the held start-up lock or empty: how a
    // claim made by decide crosses into another part of the same process.
    Claim(std::string_view identifier, UniqueFd lock, Settings settings = {});

    // The lock's descriptor, given up by this claim.
    UniqueFd release_lock();

    // Creates the listening socket and lets the lock go: Primary, or
    // Unprotected when the socket cannot be made.
    Outcome listen() &&;

  private:
    std::string path_;
    UniqueFd lock_;
    Settings settings_;
};

using Role = std::variant<HandedOver, Claim, Unprotected>;

// Hands this process's working directory and arguments over when a copy of
// this user listens; otherwise claims the role or runs unprotected.
Role decide(std::string_view identifier);
Role decide(std::string_view identifier, const HandOver& self, const Settings& settings = {});

// decide, then listen on a claim.
Outcome acquire(std::string_view identifier);
Outcome acquire(std::string_view identifier, const HandOver& self, const Settings& settings = {});

} // namespace platform::single_instance
