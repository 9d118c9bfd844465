#pragma once
// What the running copy shares between its Primary handle, its clean-up and
// its listener: the socket, the identity of the file it made, and the
// wake-up that stops the listener.

#include <sys/types.h>

#include <atomic>
#include <string>

#include "platform/single_instance/single_instance.hpp"
#include "platform/unique_fd.hpp"

namespace platform::single_instance::detail {

struct Listening {
    UniqueFd socket;
    UniqueFd wake; // an eventfd, written once by clean_up
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    Settings settings;
    std::atomic<bool> cleaned{false};
    std::atomic<bool> listener_started{false};
};

// Async-signal-safe: only lstat, unlink and write.
void clean_up(Listening& state) noexcept;

// The accept loop; returns once clean_up has run. Blocks its thread.
void serve(Listening& state, const OnSecondInstance& callback);

} // namespace platform::single_instance::detail
