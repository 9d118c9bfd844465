/*
 * Runs the administrator install as a child process through a launcher, which this file's messages
 * call pkexec. The argument list is launcher, the helper inside the bundle, bundle, package file,
 * signature and version. The child's standard error is captured through a pipe and drained to its
 * end before the child is reaped. The exit status and the last line of that output become the
 * Status returned.
 */
#include "platform/updater/privileged.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/unique_fd.hpp"

extern char** environ;

namespace platform::updater {
namespace {

// What is kept of the helper's complaints: its last line is the reason.
constexpr std::size_t kept_output = 4096;

// Trailing line ends are stripped first, so "a\nb\n" gives "b", and text with no newline is
// returned whole.
std::string last_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const auto newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

// Reads the child's standard error to its end, keeping the tail.
std::string drain(int fd) {
    std::string kept;
    char buffer[1024];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        kept.append(buffer, static_cast<std::size_t>(n));
        // Only the last kept_output bytes are held, so a chatty child cannot grow memory without
        // limit.
        if (kept.size() > kept_output) kept.erase(0, kept.size() - kept_output);
    }
    return kept;
}

Status outcome(int status, const std::string& said) {
    const std::string why = said.empty() ? std::string() : ": " + said;
    // Covers a child ended by a signal or otherwise not exiting normally; its output is not
    // reported then.
    if (!WIFEXITED(status)) return fail("the administrator install was killed");
    switch (WEXITSTATUS(status)) {
    case 0:
        return {};
    // Exit codes 126 and 127 are read as the dialog being dismissed and the rights being refused.
    case 126:
        return fail("the administrator dialog was dismissed");
    case 127:
        return fail("administrator rights were not granted" + why);
    default:
        return fail("the administrator install failed with status " + std::to_string(WEXITSTATUS(status)) + why);
    }
}

} // namespace

std::filesystem::path administrator_helper(const std::filesystem::path& bundle) {
    return bundle / "Contents" / "MacOS" / std::string(administrator_helper_name);
}

std::vector<std::string> privileged_install_command(const PrivilegedInstall& request,
                                                    const std::filesystem::path& launcher) {
    return {launcher.string(),       administrator_helper(request.bundle).string(),
            request.bundle.string(), request.package.string(),
            request.signature,       request.version};
}

Status run_privileged_install(const PrivilegedInstall& request, const std::filesystem::path& launcher) {
    auto command = privileged_install_command(request, launcher);
    std::vector<char*> argv;
    for (auto& arg : command)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipe_ends[2];
    // Both ends close on exec; the dup2 action gives the child a copy of the write end as its
    // stderr, which does not carry the flag.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return fail(std::string("cannot start pkexec: ") + std::strerror(errno));
    UniqueFd read_end(pipe_ends[0]), write_end(pipe_ends[1]);
    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0)
        return fail(std::string("cannot start pkexec: ") + std::strerror(rc));
    pid_t pid = 0;
    int rc = posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
    // posix_spawn does no PATH search, so the launcher must be given as a usable path.
    if (rc == 0) rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(std::string("pkexec cannot be started: ") + std::strerror(rc));
    // The parent's copy of the write end must close, or read would never see end-of-file after the
    // child exits.
    write_end.reset();

    // Draining before waiting keeps a child blocked on a full pipe from deadlocking the wait.
    const std::string said = last_line(drain(read_end.get()));
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return fail(std::string("lost track of pkexec: ") + std::strerror(errno));
    return outcome(status, said);
}

} // namespace platform::updater
