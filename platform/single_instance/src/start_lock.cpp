#include "start_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/result.hpp"
#include "platform/single_instance/socket_path.hpp"
#include "sockets.hpp"

namespace platform::single_instance {
namespace {

using namespace std::chrono_literals;

// A folder is safe for the lock when it is `owner`'s and nobody else may
// create, replace or remove what is in it.
Status check_folder(int fd, uid_t owner) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != owner) return fail("not a folder of this user's own");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail("others may write in it");
    return {};
}

// $XDG_RUNTIME_DIR as set, since the session made it for this user.
Result<UniqueFd> runtime_folder(uid_t owner) {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (dir == nullptr || dir[0] != '/') return fail("no runtime folder");
    UniqueFd fd(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail("the runtime folder cannot be opened: " + errno_text(errno));
    if (auto safe = check_folder(fd.get(), owner); !safe) return fail("the runtime folder is " + safe.error().message);
    return fd;
}

// Anybody can make a name in /tmp first, so the folder is opened without
// following a link and only used when it turns out to be ours.
Result<UniqueFd> fallback_folder(std::string_view identifier, uid_t owner) {
    const std::string path = lock_fallback_folder(identifier, owner);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot make " + path + ": " + errno_text(errno));
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail(path + " cannot be opened: " + errno_text(errno));
    if (auto safe = check_folder(fd.get(), owner); !safe) return fail(path + " is " + safe.error().message);
    return fd;
}

Result<UniqueFd> open_lock(std::string_view identifier, uid_t owner) {
    auto folder = runtime_folder(owner);
    if (!folder) folder = fallback_folder(identifier, owner);
    if (!folder) return fail("no folder of this user's own for the start-up lock: " + folder.error().message);
    const std::string name = lock_file_name(identifier);
    UniqueFd fd(::openat(folder->get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) return fail("cannot open the start-up lock: " + errno_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner || st.st_nlink != 1)
        return fail("the start-up lock is not this user's own file");
    return fd;
}

} // namespace

StartLock take_start_lock(std::string_view identifier, uid_t owner, std::chrono::milliseconds wait) {
    auto fd = open_lock(identifier, owner);
    if (!fd) return {{}, false, fd.error().message};
    const auto deadline = Clock::now() + wait;
    while (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return {{}, false, "cannot take the start-up lock: " + errno_text(errno)};
        if (Clock::now() >= deadline) return {{}, true, "another start held the start-up lock too long"};
        std::this_thread::sleep_for(10ms);
    }
    return {std::move(*fd), false, {}};
}

} // namespace platform::single_instance
