#pragma once
// A move-only owner of a file descriptor. Any thread.

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and reports the close's own error, which for some file
    // systems is where a failed write first shows.
    [[nodiscard]] int close() noexcept {
        const int rc = fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0;
        return rc == 0 ? 0 : errno;
    }

  private:
    int fd_ = -1;
};

} // namespace platform
