#pragma once
// The system calls behind the single-instance socket, each with its failure
// as a value. Any thread.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

namespace platform::single_instance {

using Clock = std::chrono::steady_clock;

std::string errno_text(int err);

// A connected stream socket, or the errno of the failed connect. A listener
// whose queue is full is waited for at most `timeout`.
Expected<UniqueFd, int> connect_to(const std::string& path, std::chrono::milliseconds timeout);

// A bound, listening, non-blocking socket at `path`, its file readable and
// writable by its owner only.
struct Bound {
    UniqueFd socket;
    dev_t device = 0;
    ino_t inode = 0;
};
Result<Bound> listen_at(const std::string& path);

// Deletes the file at `path` when it is a socket file of `owner`'s: one left
// behind by a copy of this user that ended without cleaning up.
void remove_stale(const std::string& path, uid_t owner);

// The user id of the process at the other end, as of its connect or listen.
std::optional<uid_t> peer_user(int fd);

// The path the listener at the other end was bound to: the one it made,
// whatever path led to it.
std::optional<std::string> peer_path(int fd);

// The whole of `bytes`, before `deadline`. Never raises SIGPIPE.
Status send_all(int fd, std::string_view bytes, Clock::time_point deadline);

// Everything up to the end of the stream, before `deadline`; fails past `max` bytes.
Result<std::string> receive_all(int fd, Clock::time_point deadline, std::size_t max);

} // namespace platform::single_instance
