#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "listening.hpp"
#include "sockets.hpp"

namespace platform::single_instance::detail {
namespace {

// One connection: only from this user, read to its end within the time-out,
// and only well-formed UTF-8 reaches the callback.
void serve_one(const Listening& state, int connection, const OnSecondInstance& callback) {
    const auto peer = peer_user(connection);
    if (!peer || *peer != state.owner) return;
    const auto deadline = Clock::now() + state.settings.io_timeout;
    const auto bytes = receive_all(connection, deadline, state.settings.max_message);
    if (!bytes) return;
    auto message = decode_hand_over(*bytes);
    if (!message) return;
    try {
        callback(std::move(message->args), std::move(message->cwd));
    } catch (...) {
        // The listener outlives a failing callback.
    }
}

// After a failed accept for lack of descriptors or memory, the queue stays
// readable; pause instead of spinning, still waking for clean_up.
void pause_briefly(const Listening& state) {
    pollfd p{state.wake.get(), POLLIN, 0};
    ::poll(&p, 1, 100);
}

} // namespace

void clean_up(Listening& state) noexcept {
    if (state.cleaned.exchange(true)) return;
    // Only the file this copy made: another copy may have replaced it since.
    struct stat st {};
    if (::lstat(state.path.c_str(), &st) == 0 && st.st_dev == state.device && st.st_ino == state.inode)
        ::unlink(state.path.c_str());
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(state.wake.get(), &one, sizeof one);
}

void serve(Listening& state, const OnSecondInstance& callback) {
    pollfd fds[2] = {{state.socket.get(), POLLIN, 0}, {state.wake.get(), POLLIN, 0}};
    while (!state.cleaned.load()) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents & (POLLERR | POLLNVAL)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        UniqueFd connection(::accept4(state.socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) pause_briefly(state);
            continue;
        }
        serve_one(state, connection.get(), callback);
    }
}

} // namespace platform::single_instance::detail
