#pragma once
// Test-side helpers: private temp folders, a test certificate authority, the
// local update server and the local proxy (both Python scripts beside the
// tests), and scoped environment variables. Test threads only; failures throw.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace updater_test {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A started program; its first line of output is its port. Ended (by its
// process id) when the object goes.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    std::string first_line(std::chrono::milliseconds within);

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
};

// Runs a program to its end; its exit status.
int run(const std::vector<std::string>& argv);

// A throw-away certificate authority and a server certificate for localhost
// and 127.0.0.1, made by tests/support/make_test_ca.sh.
struct TestCa {
    explicit TestCa(const fs::path& dir);
    fs::path ca, server_cert, server_key;
};

class UpdateServer {
  public:
    enum class Transport { https, http };
    UpdateServer(const TestCa& ca, Transport transport = Transport::https, std::string host = "127.0.0.1");
    int port() const { return port_; }
    std::string origin() const;
    std::string url(std::string_view path) const { return origin() + std::string(path); }
    // Sets how one path answers; see update_server.py for the fields.
    void route(const std::string& path, nlohmann::json answer);
    // The requests received so far, oldest first.
    std::vector<nlohmann::json> requests() const;
    // The paths requested so far.
    std::vector<std::string> paths() const;

  private:
    TempDir dir_;
    Transport transport_;
    std::string host_;
    nlohmann::json routes_ = nlohmann::json::object();
    std::optional<Child> child_;
    int port_ = 0;
};

class Proxy {
  public:
    Proxy();
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<nlohmann::json> requests() const;

  private:
    TempDir dir_;
    std::optional<Child> child_;
    int port_ = 0;
};

// Sets or removes environment variables for its lifetime.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ScopedEnv& set(const std::string& name, const std::string& value);
    ScopedEnv& unset(const std::string& name);
    // Removes every proxy variable, so a proxy set for the machine cannot
    // reach the loopback tests.
    ScopedEnv& without_proxies();

  private:
    void remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A header's value in a logged request, if it was sent.
std::optional<std::string> header(const nlohmann::json& request, std::string_view name);

// Base64 of bytes, for routes that carry binary bodies.
std::string base64(std::string_view bytes);

} // namespace updater_test
