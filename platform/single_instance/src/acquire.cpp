#include <sys/eventfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "listening.hpp"
#include "platform/single_instance/socket_path.hpp"
#include "sockets.hpp"

namespace platform::single_instance {
namespace {

Outcome hand_over(const UniqueFd& connection, uid_t me, const HandOver& self, const Settings& settings) {
    const auto peer = peer_user(connection.get());
    if (!peer) return Unprotected{"cannot tell who runs the copy on the socket"};
    if (*peer != me) return Unprotected{"the copy on the socket belongs to another user"};
    const auto sent = send_all(connection.get(), encode_hand_over(self), Clock::now() + settings.io_timeout);
    if (!sent) return Unprotected{"the hand-over failed: " + sent.error().message};
    return HandedOver{};
}

Outcome become_primary(const std::string& path, uid_t me, const Settings& settings) {
    auto bound = listen_at(path);
    if (!bound) return Unprotected{bound.error().message};
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        ::unlink(path.c_str());
        return Unprotected{"cannot make the listener's wake-up: " + errno_text(errno)};
    }
    auto state = std::make_shared<detail::Listening>();
    state->socket = std::move(bound->socket);
    state->wake = std::move(wake);
    state->path = path;
    state->device = bound->device;
    state->inode = bound->inode;
    state->owner = me;
    state->settings = settings;
    return Primary(std::move(state));
}

} // namespace

Outcome acquire(std::string_view identifier) {
    return acquire(identifier, current_hand_over());
}

Outcome acquire(std::string_view identifier, const HandOver& self, const Settings& settings) {
    const std::string path = socket_path(identifier);
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return Unprotected{"the socket path is too long"};
    const uid_t me = ::geteuid();
    // Held from before the connect until this copy listens, so that of two
    // copies started together one listens and the other hands over to it.
    auto lock = take_lock(lock_path(identifier, me), me, settings.lock_wait);
    auto connection = connect_to(path, settings.io_timeout);
    if (connection) {
        if (lock) lock->reset(); // a hand-over needs no lock
        return hand_over(*connection, me, self, settings);
    }
    const int err = connection.error();
    if (err != ENOENT && err != ECONNREFUSED) return Unprotected{"cannot connect: " + errno_text(err)};
    if (!lock) return Unprotected{lock.error().message};
    if (err == ECONNREFUSED) remove_stale(path, me);
    return become_primary(path, me, settings);
}

} // namespace platform::single_instance
