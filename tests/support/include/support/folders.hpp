#pragma once
// Private folders for a test: a home, the XDG folders and a temporary folder
// of its own under one root, removed with the object, and the environment
// that points a program at them (with in-memory GSettings and no
// accessibility bus), so nothing a test runs touches the user's files or
// another test's.
//
// Threads: the test's own; ScopedEnvironment changes this process's
// environment, so set it up before other threads start.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmora::test {

class Folders {
  public:
    // Makes a fresh root under the system's temporary folder, named after
    // `prefix` for whoever finds one left by a killed test.
    explicit Folders(std::string_view prefix = "kelmora-test");
    ~Folders();
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data() const { return root_ / "data"; }       // XDG_DATA_HOME
    std::filesystem::path config() const { return root_ / "config"; }   // XDG_CONFIG_HOME
    std::filesystem::path cache() const { return root_ / "cache"; }     // XDG_CACHE_HOME
    std::filesystem::path state() const { return root_ / "state"; }     // XDG_STATE_HOME
    std::filesystem::path runtime() const { return root_ / "runtime"; } // XDG_RUNTIME_DIR, owner only
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path tmp() const { return root_ / "tmp"; } // TMPDIR
    // The program's per-application data folder for `identifier`.
    std::filesystem::path app_data(const std::string& identifier) const { return data() / identifier; }

    // The variables that point a program here.
    std::map<std::string, std::optional<std::string>> environment() const;

    // Leaves the folders in place for a process that removes them itself
    // (a scenario's child ending with _exit).
    void keep() { keep_ = true; }

  private:
    std::filesystem::path root_;
    bool keep_ = false;
};

// Sets or removes environment variables of this process for its lifetime.
class ScopedEnvironment {
  public:
    ScopedEnvironment() = default;
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& variables);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    ScopedEnvironment& set(const std::string& name, const std::string& value);
    ScopedEnvironment& unset(const std::string& name);
    // Removes every proxy variable, so a proxy set for the machine cannot
    // reach the loopback tests.
    ScopedEnvironment& without_proxies();

  private:
    void remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace kelmora::test
