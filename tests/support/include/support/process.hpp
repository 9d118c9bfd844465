#pragma once
// Child processes for tests (servers, X servers, buses, the program under
// test, tools): started without a shell, read from and waited on with
// deadlines, and ended with the object that owns them.
//
// A child is killed by the kernel when the thread that started it ends, so a
// test that crashes leaves no server or display behind; start long-lived
// children from the thread that outlives them (the test's own).
//
// Threads: one owner thread per Process; Gate may be shared with children.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "support/wait.hpp"

namespace kelmora::test {

// Holds children back until open(), so several start at the same moment.
class Gate {
  public:
    Gate();
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    void open();
    int read_end() const { return read_; }
    int write_end() const { return write_; }

  private:
    int read_ = -1;
    int write_ = -1;
};

// Where a child's standard stream goes.
enum class Stream {
    null,    // /dev/null
    pipe,    // to or from this process (read_line, write_line)
    file,    // output only: the file named beside it, truncated
    inherit, // this process's own
};

// How the owner ends a child still running when it goes.
enum class Ending {
    terminate, // SIGTERM, then SIGKILL after a grace period
    kill,      // SIGKILL at once
};

struct Spawn {
    std::vector<std::string> argv;                                      // argv[0] is looked up in PATH without a '/'
    std::map<std::string, std::optional<std::string>> environment = {}; // set, or removed when empty
    bool clear_environment = false;                                     // start from nothing instead of ours
    std::filesystem::path working_directory = {};
    Stream input = Stream::null;
    Stream output = Stream::null;
    Stream error = Stream::inherit;
    std::filesystem::path output_file = {}, error_file = {};
    int descriptor_3 = -1;          // handed to the child as its descriptor 3 (Xvfb -displayfd 3)
    std::optional<uid_t> user = {}; // runs as this user and its same-numbered group
    const Gate* gate = nullptr;     // waits for gate->open() before exec
    Ending ending = Ending::terminate;
    // Starts with posix_spawn, which copies nothing of this process: a fork
    // costs time in proportion to the memory this process holds, which a
    // benchmark timing a tool cannot have counted against the tool. Such a
    // child may outlive the thread that started it, and cannot wait at a gate
    // or run as another user.
    bool share_memory = false;
};

class Process {
  public:
    static platform::Result<Process> start(Spawn spawn);

    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process(); // ends a child still running, as its Ending says

    pid_t pid() const { return pid_; }

    // The next line of its standard output (Stream::pipe), without the
    // line break; an error at the end of the output or the deadline.
    platform::Result<std::string> read_line(std::chrono::milliseconds timeout = default_wait);
    // Everything it writes on standard output until it closes it.
    platform::Result<std::string> read_all(std::chrono::milliseconds timeout = default_wait);
    void write_line(std::string_view line);
    // Ends its standard input: servers here end by themselves when it closes.
    void close_input();

    // Its exit status, or 128 + the signal that ended it; none while it still
    // runs after `timeout`. Waits on the kernel's word, not by polling.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = default_wait);
    bool running();
    void signal(int number);
    // Ends it now (SIGTERM, SIGKILL after `grace`) and reaps it.
    void stop(std::chrono::milliseconds grace = 10s);
    // Its standard error, when it went to a file.
    std::string standard_error() const;

  private:
    Process() = default;
    void release();
    // One read of the output into the buffer, waiting until the deadline;
    // false when nothing came in time. The pipe is closed at its end.
    bool read_some(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
    std::optional<int> status_;
    Ending ending_ = Ending::terminate;
    std::filesystem::path error_file_;
};

// Runs a tool to its end; its exit status (or 128 + signal). Its output goes
// to /dev/null unless `spawn` says otherwise.
platform::Result<int> run(Spawn spawn, std::chrono::milliseconds timeout = default_wait);
platform::Result<int> run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = default_wait);
// What a tool writes on standard output, when it exits with 0.
platform::Result<std::string> output_of(const std::vector<std::string>& argv,
                                        std::chrono::milliseconds timeout = default_wait);

// Makes this process the parent of its orphaned descendants, so a program
// that a test's child starts and leaves behind can be waited for and ended.
void adopt_orphans();
// Ends a process this test caused to be started, by its id (SIGTERM, SIGKILL
// after `grace`), and reaps it when it is ours.
void end_process(pid_t pid, std::chrono::milliseconds grace = 10s);
// Waits for a child of this process (an adopted orphan too) to end; its exit
// status or 128 + signal; none at the deadline or when it is not ours.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds timeout);
// Processes whose executable is exactly `executable`.
std::vector<pid_t> processes_of(const std::filesystem::path& executable);

} // namespace kelmora::test
