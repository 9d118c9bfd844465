#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "listening.hpp"
#include "platform/single_instance/socket_path.hpp"
#include "sockets.hpp"
#include "start_lock.hpp"

namespace platform::single_instance {
namespace {

Role hand_over(const UniqueFd& connection, const std::string& path, uid_t me, const HandOver& self,
               const Settings& settings) {
    const auto peer = peer_user(connection.get());
    if (!peer) return Unprotected{"cannot tell who runs the copy on the socket"};
    if (*peer != me) return Unprotected{"the copy on the socket belongs to another user"};
    // The file may have been swapped for a link since it was looked at; a
    // listener that bound elsewhere is not the running copy.
    if (peer_path(connection.get()) != path) return Unprotected{"the socket leads to another listener"};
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

Claim::Claim(std::string_view identifier, UniqueFd lock, Settings settings)
    : path_(socket_path(identifier)), lock_(std::move(lock)), settings_(settings) {}

UniqueFd Claim::release_lock() {
    return std::move(lock_);
}

Outcome Claim::listen() && {
    auto outcome = become_primary(path_, ::geteuid(), settings_);
    lock_.reset(); // the socket is there now, or never will be from this copy
    return outcome;
}

Role decide(std::string_view identifier) {
    return decide(identifier, current_hand_over());
}

Role decide(std::string_view identifier, const HandOver& self, const Settings& settings) {
    const std::string path = socket_path(identifier);
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return Unprotected{"the socket path is too long"};
    const uid_t me = ::geteuid();
    // Held from before the connect until this copy listens, so that of two
    // copies started together one listens and the other hands over to it.
    auto lock = take_start_lock(identifier, me, settings.lock_wait);

    // Only a socket file of this user's own that a listener made is
    // connected to: through a link, another user's file or a second name of
    // some other socket a start could reach another socket of this user (its
    // session bus, say), hand its start over there and end.
    int err = ENOENT;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != me || st.st_nlink != 1)
            return Unprotected{"the file at the socket path is not a socket of this user's own"};
        auto connection = connect_to(path, settings.io_timeout);
        if (connection) {
            lock.held.reset(); // a hand-over needs no lock
            return hand_over(*connection, path, me, self, settings);
        }
        err = connection.error();
    } else {
        err = errno;
    }
    if (err != ENOENT && err != ECONNREFUSED) return Unprotected{"cannot connect: " + errno_text(err)};
    // Only a start that waited for another one in vain stays off the socket;
    // a lock that could not be had safely just leaves the race open.
    if (lock.busy) return Unprotected{lock.problem};
    if (err == ECONNREFUSED) remove_stale(path, me);
    return Claim(identifier, std::move(lock.held), settings);
}

Outcome acquire(std::string_view identifier) {
    return acquire(identifier, current_hand_over());
}

Outcome acquire(std::string_view identifier, const HandOver& self, const Settings& settings) {
    auto role = decide(identifier, self, settings);
    if (auto* claim = std::get_if<Claim>(&role)) return std::move(*claim).listen();
    if (auto* unprotected = std::get_if<Unprotected>(&role)) return std::move(*unprotected);
    return HandedOver{};
}

} // namespace platform::single_instance
