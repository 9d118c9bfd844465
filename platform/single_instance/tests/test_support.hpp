#pragma once
// Shared by the single-instance tests: identifiers of their own, clean-up of
// the files they leave in /tmp, a raw client and a queue of received messages.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/single_instance/hand_over.hpp"
#include "platform/single_instance/socket_path.hpp"

namespace test {

inline constexpr uid_t nobody = 65534;

// Never the product's identifier: one per test and process.
inline std::string unique_identifier() {
    static std::atomic<int> counter{0};
    return "kelmora-si-test." + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

// Removes what a test's copies may leave behind. While it lives, the
// start-up lock of this process's user lives in a runtime folder of its own.
struct TmpFiles {
    std::string identifier = unique_identifier();
    std::string path = platform::single_instance::socket_path(identifier);
    std::string runtime = make_runtime();
    std::vector<uid_t> users = {::geteuid(), nobody}; // whose fallback lock folders go

    TmpFiles() {
        if (const char* before = std::getenv("XDG_RUNTIME_DIR")) previous_runtime_ = before;
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    ~TmpFiles() {
        if (previous_runtime_)
            ::setenv("XDG_RUNTIME_DIR", previous_runtime_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        std::filesystem::remove_all(runtime, ignored);
        for (uid_t user : users)
            std::filesystem::remove_all(platform::single_instance::lock_fallback_folder(identifier, user), ignored);
    }
    TmpFiles(const TmpFiles&) = delete;
    TmpFiles& operator=(const TmpFiles&) = delete;

    // Where this process's start-up lock is while the object lives.
    std::string lock_path() const { return runtime + "/" + platform::single_instance::lock_file_name(identifier); }

  private:
    static std::string make_runtime() {
        std::string dir = std::filesystem::temp_directory_path() / "kelmora-si-runtime-XXXXXX";
        if (::mkdtemp(dir.data()) == nullptr) return {};
        return dir;
    }
    std::optional<std::string> previous_runtime_;
};

// Connects, sends `bytes`, ends its side and waits (bounded) until the
// listener has closed the connection. A listener that refuses the peer may
// close before all is sent; that still counts as closed. False when the
// connection could not be made or was not closed in time.
inline bool raw_send(const std::string& path, std::string_view bytes,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (ok) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) break; // the listener closed first
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        ::shutdown(fd, SHUT_WR);
        pollfd p{fd, POLLIN, 0};
        char byte;
        ok = ::poll(&p, 1, static_cast<int>(timeout.count())) == 1 && ::recv(fd, &byte, 1, 0) <= 0;
    }
    ::close(fd);
    return ok;
}

// True when something listens at `path`.
inline bool accepts_connections(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// What a listener's callback received, in order.
class Received {
  public:
    void push(std::vector<std::string> args, std::string cwd) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back({std::move(cwd), std::move(args)});
        }
        changed_.notify_all();
    }
    auto callback() {
        return [this](std::vector<std::string> args, std::string cwd) { push(std::move(args), std::move(cwd)); };
    }
    std::optional<platform::single_instance::HandOver>
    next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return !items_.empty(); })) return std::nullopt;
        auto item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<platform::single_instance::HandOver> items_;
};

} // namespace test
