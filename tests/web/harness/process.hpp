#pragma once
// A child process for tests (servers, helper scripts): started without a
// shell, read and waited on with deadlines, and ended with its owner.
//
// Threads: the test's main thread; waits run the default main context.

#include <chrono>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "harness/gobject.hpp"
#include "harness/toolkit.hpp"
#include "platform/result.hpp"

namespace web {

class Process {
  public:
    enum class Pipes { none, stdin_and_stdout };

    static platform::Result<Process> start(const std::vector<std::string>& argv, Pipes pipes = Pipes::none);

    Process(Process&&) noexcept = default;
    Process& operator=(Process&&) noexcept;
    ~Process();

    // One line of standard output without its line break.
    platform::Result<std::string> read_line(std::chrono::milliseconds timeout = default_wait);

    // Waits for the exit; the exit status when it ended normally.
    platform::Result<int> wait(std::chrono::milliseconds timeout = default_wait);

    // Kills the process and reaps it.
    void stop();

  private:
    explicit Process(Ref<GSubprocess> process);

    Ref<GSubprocess> process_;
    Ref<GDataInputStream> out_;
};

// Runs argv to its end; fails unless it exits with 0.
platform::Status run_to_end(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = default_wait);

} // namespace web
