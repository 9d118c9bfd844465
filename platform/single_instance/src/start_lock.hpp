#pragma once
// The start-up lock: held by a start from before it looks at the socket
// until it listens there, so that of two copies of one user started
// together, one listens and the other hands over to it. Any thread.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace platform::single_instance {

struct StartLock {
    UniqueFd held;       // locked while open; empty when not had
    bool busy = false;   // another start of this user held it past the wait
    std::string problem; // why it was not had
};

// Only in a folder of `owner`'s own that nobody else can write, never
// through a link. A lock that cannot be had safely is not waited for: the
// start goes on without one, as does a start that finds it busy.
StartLock take_start_lock(std::string_view identifier, uid_t owner, std::chrono::milliseconds wait);

} // namespace platform::single_instance
