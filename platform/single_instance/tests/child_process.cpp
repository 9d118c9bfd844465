/*
 * Runs a real program as a child and talks to it over two pipes. The Child constructor forks, and
 * the child side waits on an optional Gate, puts the pipes on its standard input and output,
 * optionally becomes another user, changes folder and execs. The parent keeps the write end of the
 * input pipe and the read end of the output pipe. read_line splits the output into lines under a
 * deadline. wait_exit reaps the child once and keeps its status, which running, signal and the
 * destructor check so that a pid already reaped is left alone.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>
#include <utility>

namespace test {
namespace {

using Clock = std::chrono::steady_clock;

// Both ends are close-on-exec so that no pipe leaks into the program; only the two ends dup2'd
// onto 0 and 1 stay open across exec, because dup2 clears that flag on the copy.
std::pair<int, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    return {fds[0], fds[1]};
}

// Setting -1 through the reference makes a second call a no-op, as the destructor relies on after
// close_input or Gate::open.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void become(const Spawn& spawn, char* const* argv, int in, int out) {
    // The child closes its own copy of the write end, or its read would never see end of file. The
    // read returns 0 once the parent's Gate::open has closed the last writer, so every gated child
    // starts at that moment; only EINTR is retried.
    if (spawn.gate) {
        ::close(spawn.gate->write_end());
        char byte;
        while (::read(spawn.gate->read_end(), &byte, 1) < 0 && errno == EINTR) {
        }
    }
    // Exit status 126 marks a failed set-up step and 127 a failed exec, so wait_exit can tell
    // these apart from the program's own status.
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) ::_exit(126);
    if (spawn.user) {
        // Supplementary groups are dropped and the group is set while still privileged; after
        // setuid the right to change them is gone. The group id used is the user id's number.
        if (::setgroups(0, nullptr) != 0 || ::setgid(*spawn.user) != 0 || ::setuid(*spawn.user) != 0) ::_exit(126);
    }
    if (::chdir(spawn.cwd.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv);
    ::_exit(127);
}

} // namespace

Gate::Gate() {
    std::tie(read_, write_) = make_pipe();
}
Gate::~Gate() {
    close_fd(read_);
    close_fd(write_);
}
void Gate::open() {
    close_fd(write_);
}

Child::Child(const Spawn& spawn) {
    // The pointers point into spawn's strings, which stay alive in the child until execv copies
    // them.
    std::vector<char*> argv;
    for (const auto& arg : spawn.argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    auto [in_read, in_write] = make_pipe();
    auto [out_read, out_write] = make_pipe();
    pid_ = ::fork();
    if (pid_ == 0) become(spawn, argv.data(), in_read, out_write);
    ::close(in_read);
    ::close(out_write);
    in_ = in_write;
    out_ = out_read;
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), in_(std::exchange(other.in_, -1)), out_(std::exchange(other.out_, -1)),
      buffered_(std::move(other.buffered_)), status_(other.status_) {}

// A set status_ means wait_exit already reaped the child. Otherwise it is killed and reaped here,
// so no zombie is left.
Child::~Child() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    close_fd(in_);
    close_fd(out_);
}

// Whole lines come out of buffered_ first. For example, with "ab\ncd" buffered this returns "ab"
// and keeps "cd". A poll timeout or interruption loops back to work out the time left again.
std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || out_ < 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return std::nullopt; // closed: no further line
        }
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

// Repeats partial writes until the line and its newline are all sent; any other failure ends the
// write quietly.
void Child::write_line(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(in_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Child::close_input() {
    close_fd(in_);
}

// Polls every 5 ms without blocking. For example, death by SIGKILL (9) gives 137. With a zero
// timeout it checks once, which is what running uses.
std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
        int raw = 0;
        const pid_t got = ::waitpid(pid_, &raw, WNOHANG);
        if (got == pid_) {
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

bool Child::running() {
    return !wait_exit(std::chrono::milliseconds(0));
}

// Only sent before an exit has been seen, so a pid already reaped, whose number may have been
// reused, is never signalled.
void Child::signal(int sig) {
    if (!status_) ::kill(pid_, sig);
}

} // namespace test
