/*
 * Starts child processes for tests and owns them until they end. Process::start turns each Spawn's
 * stream choices into descriptors, then either forks and prepares the child in become or uses
 * posix_spawn through spawn_sharing_memory, and keeps only the parent's pipe ends. A Process then
 * buffers its output, writes lines to its input and waits through reap. The decoded status is
 * cached in status_, so later waits and signals never touch a pid that may have been reused.
 * Destroying a Process, or move-assigning over it, ends a child still running. Free functions run
 * a command to its end, collect its output, reap or end a bare pid, and find processes by
 * executable.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace kelmora::test {
namespace fs = std::filesystem;

namespace {

// Leaves fd at -1 either way, so calling it twice on the same descriptor closes it once.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string system_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Milliseconds until the deadline, clamped at 0 so a passed deadline gives a poll that only checks
// once; 3 ms ahead gives 3, and 2 ms behind gives 0.
int left_of(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Starts from this process's environ unless clear_environment is set, then applies each override:
// any entry with the same name is removed, and a value puts NAME=value back while an empty
// optional leaves the name unset. With A=1 inherited, {A, "2"} gives A=2 and {A, {}} gives no A at
// all.
std::vector<std::string> environment_for(const Spawn& spawn) {
    std::vector<std::string> out;
    if (!spawn.clear_environment)
        for (char** entry = environ; *entry; ++entry)
            out.emplace_back(*entry);
    for (const auto& [name, value] : spawn.environment) {
        std::erase_if(out, [&](const std::string& e) { return e.starts_with(name + "="); });
        if (value) out.push_back(name + "=" + *value);
    }
    return out;
}

// The pointers point into the strings' own buffers, so strings must outlive them and must not be
// resized; the trailing null marks the end for exec and posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The descriptor a child's stream starts from; `ours` is the parent's end of
// a pipe, when there is one.
struct Ends {
    int child = -1;
    int ours = -1;
};

// Makes the descriptor the child will see on one stream. For null and file the child end is a
// fresh descriptor and ours stays -1; for pipe the child takes the read end of an input pipe or
// the write end of an output pipe. All are close-on-exec, and inherit gives -1 for both so nothing
// is replaced in the child.
platform::Result<Ends> stream_ends(Stream stream, bool is_input, const fs::path& file) {
    switch (stream) {
    case Stream::null: {
        const int fd = ::open("/dev/null", (is_input ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (fd < 0) return platform::fail(system_error("/dev/null"));
        return Ends{fd, -1};
    }
    case Stream::pipe: {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return platform::fail(system_error("pipe"));
        return is_input ? Ends{fds[0], fds[1]} : Ends{fds[1], fds[0]};
    }
    case Stream::file: {
        // A file is only an output target; it is created with mode 0644 or truncated.
        if (is_input || file.empty()) return platform::fail("a file stream needs an output file name");
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return platform::fail(system_error(file.string()));
        return Ends{fd, -1};
    }
    case Stream::inherit:
        return Ends{-1, -1};
    }
    return Ends{};
}

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void become(const Spawn& spawn, pid_t parent, char* const* argv, char* const* envp, const int (&fds)[4]) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The prctl above kills the child when the parent dies, but only from then on; if the parent
    // already died, getppid differs and the child leaves with 127 instead of running orphaned.
    if (::getppid() != parent) ::_exit(127);
    // Dropping the child's copy of the write end lets the read below return end of file once the
    // parent closes its own, in Gate::open or ~Gate; EINTR just retries the read.
    if (spawn.gate) {
        ::close(spawn.gate->write_end());
        char byte;
        while (::read(spawn.gate->read_end(), &byte, 1) < 0 && errno == EINTR) {
        }
    }
    // Above 9 first, so no dup2 below overwrites a source still needed.
    int moved[4];
    // If the output pipe's child end were fd 0 and the input's were fd 1, dup2 onto 0 would
    // destroy the output end before it reached 1; copies at 10 or above cannot collide with 0 to
    // 3.
    for (int i = 0; i < 4; ++i)
        moved[i] = fds[i] >= 0 ? ::fcntl(fds[i], F_DUPFD, 10) : -1;
    // dup2 gives 0 to 3 without close-on-exec, so they survive execvpe although their sources were
    // opened with O_CLOEXEC. A setup failure exits with 126, a failed exec with 127.
    for (int i = 0; i < 4; ++i)
        if (moved[i] >= 0 && ::dup2(moved[i], i) < 0) ::_exit(126);
    if (spawn.user) {
        // Supplementary groups and the group are dropped before setuid, since after it the process
        // may lack the right to change them; the same number serves as uid and gid.
        if (::setgroups(0, nullptr) != 0 || ::setgid(*spawn.user) != 0 || ::setuid(*spawn.user) != 0) ::_exit(126);
    }
    // chdir runs after the user switch, so the directory must be reachable by that user.
    if (!spawn.working_directory.empty() && ::chdir(spawn.working_directory.c_str()) != 0) ::_exit(126);
    ::execvpe(argv[0], argv, envp);
    ::_exit(127);
}

// A child started without a fork: only what posix_spawn can do for it.
platform::Result<pid_t> spawn_sharing_memory(const Spawn& spawn, char* const* argv, char* const* envp,
                                             const int (&fds)[4]) {
    // posix_spawn may start the child without copying this process's memory, so nothing can run in
    // the child before exec; a gate or a user change is therefore refused.
    if (spawn.gate || spawn.user) return platform::fail("a gate or another user needs a forked start");
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return platform::fail("posix_spawn_file_actions_init failed");
    int failed = 0;
    // The posix_spawn functions return an error number instead of setting errno, so failed carries
    // it to strerror; the first failure skips the remaining steps, and the actions are destroyed
    // on every path.
    for (int i = 0; i < 4 && failed == 0; ++i)
        if (fds[i] >= 0) failed = ::posix_spawn_file_actions_adddup2(&actions, fds[i], i);
    if (failed == 0 && !spawn.working_directory.empty())
        failed = ::posix_spawn_file_actions_addchdir_np(&actions, spawn.working_directory.c_str());
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0], as execvpe does on the forked path.
    if (failed == 0) failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv, envp);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return platform::fail("cannot start " + spawn.argv.front() + ": " + std::strerror(failed));
    return pid;
}

// Gives -1 when no pidfd can be opened, for example when the process is already gone; reap then
// falls back to short sleeps.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Follows the shell's convention: an exit gives its code, and death by a signal gives 128 plus the
// signal number, so SIGKILL (9) gives 137.
std::optional<int> decoded(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

} // namespace

// ---------------------------------------------------------------- Gate

Gate::Gate() {
    // Both ends are close-on-exec, so a child holds the gate only until it execs.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        read_ = fds[0];
        write_ = fds[1];
    }
}

// Closing the write end here too releases any child still waiting when the Gate goes.
Gate::~Gate() {
    close_fd(read_);
    close_fd(write_);
}

// Closing the last write end in this process gives every child blocked in become end of file at
// once; a second call does nothing.
void Gate::open() {
    close_fd(write_);
}

// ---------------------------------------------------------------- Process

platform::Result<Process> Process::start(Spawn spawn) {
    // An empty argv fails before any descriptor is made. Spawn has no input file name, so a file
    // input is mapped to /dev/null.
    if (spawn.argv.empty()) return platform::fail("nothing to start");
    auto in = stream_ends(spawn.input == Stream::file ? Stream::null : spawn.input, true, {});
    if (!in) return std::unexpected(in.error());
    auto out = stream_ends(spawn.output, false, spawn.output_file);
    // Each failure path closes the ends already made, so a failed start leaves no descriptor open.
    if (!out) {
        close_fd(in->child);
        close_fd(in->ours);
        return std::unexpected(out.error());
    }
    auto err = stream_ends(spawn.error, false, spawn.error_file);
    if (!err) {
        for (int* fd : {&in->child, &in->ours, &out->child, &out->ours})
            close_fd(*fd);
        return std::unexpected(err.error());
    }

    // args backs the argv pointers; it and env must live until the child has exec'd or been
    // spawned.
    auto args = spawn.argv;
    auto argv = pointers(args);
    auto env = environment_for(spawn);
    auto envp = pointers(env);
    // Slot 3 hands descriptor_3 to the child as fd 3; it is not closed here, so it stays the
    // caller's.
    const int fds[4] = {in->child, out->child, err->child, spawn.descriptor_3};
    platform::Result<pid_t> pid = -1;
    if (spawn.share_memory) {
        pid = spawn_sharing_memory(spawn, argv.data(), envp.data(), fds);
    } else {
        const pid_t parent = ::getpid();
        const pid_t forked = ::fork();
        if (forked == 0) become(spawn, parent, argv.data(), envp.data(), fds);
        // errno is saved at once so nothing before strerror can change it.
        const int error = errno;
        pid = forked;
        if (forked < 0) pid = platform::fail("cannot start " + spawn.argv.front() + ": " + std::strerror(error));
    }
    // The parent must drop the child ends; otherwise an output pipe would never report end of
    // file, since this process would still hold a write end.
    close_fd(in->child);
    close_fd(out->child);
    close_fd(err->child);
    // pid is false when either start path failed; the child ends are already closed, so only our
    // pipe ends remain.
    if (!pid) {
        close_fd(in->ours);
        close_fd(out->ours);
        return std::unexpected(pid.error());
    }
    Process process;
    process.pid_ = *pid;
    process.input_ = in->ours;
    process.output_ = out->ours;
    process.ending_ = spawn.ending;
    // Only a file for standard error can be read back later by standard_error.
    if (spawn.error == Stream::file) process.error_file_ = spawn.error_file;
    return process;
}

// The moved-from object keeps pid -1 and no descriptors, so its destructor leaves alone the child
// now owned here.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)), buffered_(std::move(other.buffered_)),
      status_(std::exchange(other.status_, std::nullopt)), ending_(other.ending_),
      error_file_(std::move(other.error_file_)) {}

// release first ends the child this object held, then ownership is taken over.
Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        input_ = std::exchange(other.input_, -1);
        output_ = std::exchange(other.output_, -1);
        buffered_ = std::move(other.buffered_);
        status_ = std::exchange(other.status_, std::nullopt);
        ending_ = other.ending_;
        error_file_ = std::move(other.error_file_);
    }
    return *this;
}

Process::~Process() {
    release();
}

// Input is closed first, so a child reading it sees end of file and may exit by itself during
// stop's grace. A reaped child is not signalled. Output closes after the child ends, and pid_ -1
// makes a second release a no-op.
void Process::release() {
    close_input();
    if (pid_ > 0 && !status_) {
        if (ending_ == Ending::kill) {
            ::kill(pid_, SIGKILL);
            wait_exit(default_wait);
        } else {
            stop();
        }
    }
    close_fd(output_);
    pid_ = -1;
}

// Buffered complete lines are returned even after the pipe ended. Text after the last newline
// never comes from here: once output_ closes the call fails and that text stays for read_all. The
// timeout covers the whole call, not each read.
platform::Result<std::string> Process::read_line(std::chrono::milliseconds timeout) {
    if (output_ < 0 && buffered_.empty()) return platform::fail("the process has no output pipe");
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (const auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        if (output_ < 0) return platform::fail("the output ended");
        if (!read_some(deadline)) return platform::fail("no line of output in time");
    }
}

// Reads until end of file, then hands over everything buffered, including lines read_line left,
// and empties the buffer; on timeout the text read so far stays buffered.
platform::Result<std::string> Process::read_all(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (output_ >= 0)
        if (!read_some(deadline)) return platform::fail("the output did not end in time");
    return std::exchange(buffered_, {});
}

// Returns false only when the deadline passes with nothing to read. End of file or a read error
// closes output_ and still returns true, which is how callers learn the output is over. At most
// 4096 bytes are read per call.
bool Process::read_some(Clock::time_point deadline) {
    for (;;) {
        pollfd ready{output_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, left_of(deadline));
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) return false;
        char chunk[4096];
        const ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            close_fd(output_);
        else
            buffered_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

// Loops over partial writes; when input is closed or a write fails, the rest of the line is
// dropped without an error.
void Process::write_line(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::string_view rest = text;
    while (input_ >= 0 && !rest.empty()) {
        const ssize_t n = ::write(input_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Process::close_input() {
    close_fd(input_);
}

// Once reaped the pid can no longer be waited on and may be reused, so the cached status is
// returned at once.
std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout) {
    if (!status_ && pid_ > 0) status_ = reap(pid_, timeout);
    return status_;
}

// A zero timeout only checks; if the child has ended, this also reaps it.
bool Process::running() {
    return !wait_exit(0ms);
}

// No signal once the status is known, since the pid may then belong to another process.
void Process::signal(int number) {
    if (pid_ > 0 && !status_) ::kill(pid_, number);
}

// SIGTERM first, SIGKILL only if the child has not ended within grace; either way it is reaped.
void Process::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGTERM);
    if (wait_exit(grace)) return;
    ::kill(pid_, SIGKILL);
    wait_exit(default_wait);
}

// Reads the whole file at call time, so it shows what the child has written so far; empty when
// standard error did not go to a file.
std::string Process::standard_error() const {
    if (error_file_.empty()) return {};
    std::ifstream in(error_file_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---------------------------------------------------------------- tools

platform::Result<int> run(Spawn spawn, std::chrono::milliseconds timeout) {
    // The name is copied before spawn is moved into start. On timeout the Process goes out of
    // scope and release ends the child.
    const std::string name = spawn.argv.empty() ? "" : spawn.argv.front();
    auto process = Process::start(std::move(spawn));
    if (!process) return std::unexpected(process.error());
    if (const auto status = process->wait_exit(timeout)) return *status;
    return platform::fail(name + " did not end in time");
}

platform::Result<int> run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    // Output goes to /dev/null, so a chatty command cannot block on a full pipe nobody reads.
    return run(Spawn{.argv = argv, .output = Stream::null}, timeout);
}

// Output is read to its end before waiting, since a child blocked on a full pipe would never exit.
// Each step gets the full timeout, so the call can take up to twice it. A nonzero exit fails even
// when output came.
platform::Result<std::string> output_of(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    auto process = Process::start({.argv = argv, .output = Stream::pipe, .error = Stream::null});
    if (!process) return std::unexpected(process.error());
    auto text = process->read_all(timeout);
    if (!text) return text;
    const auto status = process->wait_exit(timeout);
    if (!status) return platform::fail(argv.front() + " did not end in time");
    if (*status != 0) return platform::fail(argv.front() + " exited with " + std::to_string(*status));
    return text;
}

// As a subreaper, descendants orphaned by their parent are re-parented to this process, so reap
// and end_process can wait for grandchildren too.
void adopt_orphans() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Polls waitpid without blocking, and between tries waits on a pidfd, which becomes readable when
// the process ends, or sleeps briefly. It gives up when the deadline passes or waitpid fails with
// anything but EINTR, such as ECHILD for a pid that is not this process's child; nullopt then
// means not reaped.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    int pidfd = open_pidfd(pid);
    for (;;) {
        int raw = 0;
        const pid_t got = ::waitpid(pid, &raw, WNOHANG);
        if (got == pid) {
            if (pidfd >= 0) ::close(pidfd);
            return decoded(raw);
        }
        if (got < 0 && errno != EINTR) break; // not ours to wait for
        const int left = left_of(deadline);
        if (left == 0) break;
        if (pidfd >= 0) {
            // Readable once the process has ended.
            pollfd ended{pidfd, POLLIN, 0};
            ::poll(&ended, 1, left);
        } else {
            // 3 ms left sleeps 3 ms; 40 ms left sleeps 5 ms.
            std::this_thread::sleep_for(std::min(std::chrono::milliseconds(left), 5ms));
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return std::nullopt;
}

// The same SIGTERM, grace, SIGKILL sequence as Process::stop, for a pid no Process owns.
void end_process(pid_t pid, std::chrono::milliseconds grace) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (!reap(pid, grace)) {
        ::kill(pid, SIGKILL);
        reap(pid, default_wait);
    }
}

// Keeps each numeric /proc entry whose exe link equals executable exactly, so the path must be
// given resolved. Links that cannot be read give an empty path and never match, and an unreadable
// /proc gives an empty list.
std::vector<pid_t> processes_of(const fs::path& executable) {
    std::vector<pid_t> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_error;
        if (fs::read_symlink(entry.path() / "exe", link_error) == executable) out.push_back(std::stoi(name));
    }
    return out;
}

} // namespace kelmora::test
