/*
 * Wraps the socket calls of a hand-over: binding and securing the listening file, connecting with
 * a time-out, reading a peer's user and bound path, and moving a whole message each way. The
 * connection descriptors are non-blocking, so send_all and receive_all retry on EAGAIN once
 * wait_for reports readiness. Each of wait_for's polls is bounded by the time left until the
 * caller's deadline.
 */
#include "sockets.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace platform::single_instance {
namespace {

sockaddr_un address_of(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies the terminating NUL when it fits; a path as long as sun_path is cut by the last byte,
    // which is forced to NUL below.
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path));
    addr.sun_path[sizeof addr.sun_path - 1] = '\0';
    return addr;
}

const sockaddr* as_sockaddr(const sockaddr_un& addr) {
    return reinterpret_cast<const sockaddr*>(&addr);
}

int millis_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // Rounds up so that a wait never ends just short of the deadline, and caps a single poll at 60
    // seconds.
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

// Waits for `events` on `fd`; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, millis_until(deadline));
        if (n > 0) return true;
        // A poll that ran out before the deadline, as after the cap, goes round again.
        if (n == 0 && Clock::now() >= deadline) return false;
        if (n < 0 && errno != EINTR) return false;
    }
}

} // namespace

std::string errno_text(int err) {
    return std::strerror(err);
}

Expected<UniqueFd, int> connect_to(const std::string& path, std::chrono::milliseconds timeout) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(errno);
    // A blocking connect to a listener with a full queue waits up to the send time-out.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    // SO_SNDTIMEO takes seconds plus microseconds: 1500 ms becomes 1 s and 500000 us.
    const timeval tv{
        static_cast<time_t>(secs.count()),
        static_cast<suseconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout - secs).count())};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const auto addr = address_of(path);
    if (::connect(fd.get(), as_sockaddr(addr), sizeof addr) != 0) return std::unexpected(errno);
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    return fd;
}

Result<Bound> listen_at(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fail("cannot make a socket: " + errno_text(errno));
    const auto addr = address_of(path);
    if (::bind(fd.get(), as_sockaddr(addr), sizeof addr) != 0)
        return fail("cannot create the socket file: " + errno_text(errno));
    // The file is ours from here; take it away again if anything below fails.
    struct Undo {
        const std::string& path;
        bool armed = true;
        ~Undo() {
            if (armed) ::unlink(path.c_str());
        }
    } undo{path};
    struct stat st {};
    // 0600 keeps other users from connecting; lstat records the device and inode, so clean_up
    // later removes only this very file.
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0)
        return fail("cannot secure the socket file: " + errno_text(errno));
    if (::listen(fd.get(), SOMAXCONN) != 0) return fail("cannot listen: " + errno_text(errno));
    // Success keeps the file; every earlier failure return unlinks it through Undo's destructor.
    undo.armed = false;
    return Bound{std::move(fd), st.st_dev, st.st_ino};
}

void remove_stale(const std::string& path, uid_t owner) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == owner) ::unlink(path.c_str());
}

std::optional<uid_t> peer_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
    return cred.uid;
}

std::optional<std::string> peer_path(int fd) {
    sockaddr_un addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sun_family != AF_UNIX)
        return std::nullopt;
    const std::size_t offset = offsetof(sockaddr_un, sun_path);
    // An unnamed peer reports only the family, which gives an empty path that matches no socket
    // path.
    if (len <= offset) return std::string();
    const std::size_t size = std::min<std::size_t>(len - offset, sizeof addr.sun_path);
    // strnlen stops at the name's NUL or at the reported length, whichever comes first.
    return std::string(addr.sun_path, ::strnlen(addr.sun_path, size));
}

Status send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd, POLLOUT, deadline)) return fail("timed out");
        } else if (n < 0 && errno != EINTR) {
            return fail(errno_text(errno));
        }
    }
    return {};
}

Result<std::string> receive_all(int fd, Clock::time_point deadline, std::size_t max) {
    std::string out;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) return out;
        if (n > 0) {
            // Checked before appending, so the text never grows past max; a stream that ends at
            // exactly max bytes is still accepted.
            if (out.size() + static_cast<std::size_t>(n) > max) return fail("message too large");
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_for(fd, POLLIN, deadline)) return fail("timed out");
        } else if (errno != EINTR) {
            return fail(errno_text(errno));
        }
    }
}

} // namespace platform::single_instance
