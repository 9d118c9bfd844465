#pragma once
// What the update end-to-end tests observe the assembled bundle with: private
// folders, processes started and ended by their ids, the X11 windows of the
// display the tests run on, the local update server on the port compiled into
// the bundle, and the files the program leaves.
//
// Threads: the test's thread only.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelmora::update_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Asks `holds` every `step` until it is true or `timeout` has passed.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step = 100ms);

// Private XDG folders, home and temporary folder, set in this process's
// environment so the programs it starts use them; removed with the object.
class Folders {
  public:
    Folders();
    ~Folders();
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;
    const fs::path& root() const { return root_; }
    fs::path data() const { return root_ / "data"; }
    fs::path tmp() const { return root_ / "tmp"; }
    fs::path home() const { return root_ / "home"; }

  private:
    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A started program with its standard output and error in files beside
// `logs`; ended by its id when the object goes, if it still runs.
class Process {
  public:
    Process(const std::vector<std::string>& argv, const fs::path& logs);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    pid_t pid() const { return pid_; }
    // The exit status, or 128 + the signal; none while it still runs after
    // `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    std::string standard_error() const;

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    fs::path logs_;
};

// Makes this process the parent of its orphaned descendants, so a copy that
// the program starts of itself and leaves behind can be waited for.
void adopt_orphans();
// Ends a process this test caused to be started, by its id, and reaps it.
void end_process(pid_t pid);

// Runs a tool to its end; its exit status (-1 when it could not start).
int run(const std::vector<std::string>& argv);

// Processes whose executable is exactly `executable`.
std::vector<pid_t> processes_of(const fs::path& executable);

// X11 windows of process `pid` titled exactly `title`; only mapped ones
// when asked.
enum class Mapped { any, only };
std::vector<unsigned long> windows_titled(const std::string& title, pid_t pid, Mapped mapped);
// Asks the window to close, as its close button does.
bool request_close(unsigned long window);

// tests/support/https_server.py serving `root` on 127.0.0.1:`port`.
class FileServer {
  public:
    FileServer(int port, const fs::path& root, const fs::path& cert, const fs::path& key, const fs::path& log);
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;
    // The paths requested so far, oldest first.
    std::vector<std::string> paths() const;

  private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    fs::path log_;
};

std::string read_file(const fs::path& file);
void write_file(const fs::path& file, const std::string& content);

// Every entry below `root` with its kind, mode, size and modification time,
// to tell whether anything changed.
std::map<std::string, std::string> snapshot(const fs::path& root);

} // namespace kelmora::update_e2e
