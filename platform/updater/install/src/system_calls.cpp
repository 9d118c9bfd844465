/*
 * Real implementations of SystemCalls. Each file operation wraps a Linux call and returns 0 or the
 * errno value; run_privileged returns a Status and touch returns nothing. real() hands out one
 * function-local static instance.
 */
#include "platform/updater/system_calls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/updater/privileged.hpp"

namespace platform::updater {

int SystemCalls::exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int SystemCalls::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int SystemCalls::rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL is taken to mean a file system without RENAME_NOREPLACE support; other errors are
    // returned as they are.
    if (errno != EINVAL) return errno;
    // A file system without the flag: look first, accepting the small race.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    // Goes through the plain rename, which would replace anything created after the lstat.
    return rename(from, to);
}

int SystemCalls::write_at(int fd, std::span<const std::uint8_t> bytes, off_t offset) {
    // pwrite may write fewer bytes than asked. The loop advances the span and the offset until all
    // are written, retrying on EINTR.
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += n;
    }
    return 0;
}

int SystemCalls::flush(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

int SystemCalls::flush_volume(int fd) {
    return ::syncfs(fd) == 0 ? 0 : errno;
}

Status SystemCalls::run_privileged(const PrivilegedInstall& request) {
    return run_privileged_install(request);
}

void SystemCalls::touch(const std::filesystem::path& path) {
    ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
}

SystemCalls& SystemCalls::real() {
    static SystemCalls calls;
    return calls;
}

} // namespace platform::updater
