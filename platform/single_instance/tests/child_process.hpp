#pragma once
// Real child processes for the tests: started with fork and exec, optionally
// as another user, talked to over pipes, every wait bounded.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test {

// Holds children back until open() so they start at the same moment.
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

struct Spawn {
    std::vector<std::string> argv;
    std::string cwd = "/";
    std::optional<uid_t> user; // switch to this user (and its group) before exec
    const Gate* gate = nullptr;
};

class Child {
  public:
    explicit Child(const Spawn& spawn);
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child(); // kills and reaps a child still running

    pid_t pid() const { return pid_; }

    // The next line of its standard output, without the newline.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void write_line(std::string_view line);
    void close_input();

    // Its exit status (or 128 + signal), or none while it still runs.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool running();
    void signal(int sig);

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
    std::optional<int> status_;
};

} // namespace test
