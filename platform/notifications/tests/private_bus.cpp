/*
 * Test fixture that runs a private dbus-daemon from a config written into a fresh temporary
 * directory, reads the bus address from the daemon's first output line, points
 * DBUS_SESSION_BUS_ADDRESS at it and opens its own GDBus connection there. The fake notification
 * service is a Python script started the same way, and it must print "ready" as its first line.
 * Tests drive and inspect the fake through synchronous calls on its control interface; the JSON
 * text replies are parsed into calls() and shown(). start() must come first, and the destructor
 * tears down in reverse: service, connection, daemon, directory.
 */
#include "private_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

// Handed to execve, so every child gets this process's environment, including the bus address that
// start() sets before the service is launched.
extern char** environ;

namespace testing_bus {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Control calls go to whoever owns the standard notifications name on the private bus, so they
// reach the fake service.
constexpr const char* control_name = "org.freedesktop.Notifications";
constexpr const char* control_path = "/trade/kelmora/test/FakeNotifications";
constexpr const char* control_interface = "trade.kelmora.test.FakeNotifications";

// Starts `argv` with its standard output on a pipe and reads its first line,
// waiting at most `limit`.
platform::Result<pid_t> spawn_reading_line(const std::vector<std::string>& argv, std::string& line,
                                           std::chrono::milliseconds limit) {
    // O_CLOEXEC keeps both pipe ends out of exec'd programs; the child's dup2 copy on stdout
    // carries no such flag and survives the exec.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return platform::fail(std::string("pipe: ") + std::strerror(errno));
    // The argument array is built before fork so the child allocates nothing; its pointers stay
    // valid because `argv` outlives the call.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls here. The child goes with the test
        // process, even when that is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(fds[1], STDOUT_FILENO);
        execve(args[0], args.data(), environ);
        // Reached only when execve fails; the parent then reads EOF with no line and reports that
        // the program did not get ready.
        _exit(127);
    }
    // errno is captured before close() can overwrite it.
    const int spawned = pid < 0 ? errno : 0;
    // With the parent's write end closed, the child is the only writer, so read() returns 0 once
    // the child exits.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return platform::fail("cannot start " + argv[0] + ": " + std::strerror(spawned));
    }
    // The remaining time is recomputed on every pass, so `limit` bounds the whole wait: with 10s
    // and a first chunk after 3s, the next poll waits at most about 7s.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    line.clear();
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        // A timeout, a poll error or EOF ends the loop without a line.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[256];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    // Only the text before the first newline is kept: "ready\nmore" becomes "ready", and anything
    // after it is dropped.
    if (auto end = line.find('\n'); end != std::string::npos) {
        line.resize(end);
        return pid;
    }
    // A child that never gave a line is killed and reaped, so no zombie is left.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return platform::fail(argv[0] + " did not get ready");
}

// `pid` is reset to -1 at the end, so a later call on the same variable does nothing, for example
// the destructor after stop_service().
void end_process(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // The process gets 5s after SIGTERM, checked every 10ms, before SIGKILL and a blocking wait.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid = -1;
}

} // namespace

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // `done` is always checked at least once, so a condition that already holds returns true even
    // with a zero limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

platform::Result<std::unique_ptr<PrivateBus>> PrivateBus::start() {
    // The constructor is private, which rules out make_unique here.
    std::unique_ptr<PrivateBus> bus(new PrivateBus());
    std::string pattern = (fs::temp_directory_path() / "kelmora-bus-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so it writes through pattern.data().
    if (!mkdtemp(pattern.data())) return platform::fail(std::string("mkdtemp: ") + std::strerror(errno));
    bus->dir_ = pattern;
    const fs::path config = bus->dir_ / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n  <type>session</type>\n"
                             "  <listen>unix:dir="
                          << bus->dir_.string()
                          << "</listen>\n  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                             "  </policy>\n</busconfig>\n";
    std::string line;
    auto daemon = spawn_reading_line(
        {"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address"},
        line, 10s);
    // On any early return the unique_ptr runs the destructor, which ends a started daemon and
    // removes the directory.
    if (!daemon) return platform::fail(daemon.error().message);
    bus->daemon_ = *daemon;
    bus->address_ = line;
    // The value is overwritten so that later children and any session-bus lookups in this process
    // reach the private bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address_.c_str(), 1);

    GError* error = nullptr;
    // MESSAGE_BUS_CONNECTION makes GDBus register with the bus and get a unique name before
    // returning.
    bus->connection_ = g_dbus_connection_new_for_address_sync(
        bus->address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus->connection_) {
        std::string message = error->message;
        g_error_free(error);
        return platform::fail("cannot connect to the private bus: " + message);
    }
    // This keeps the test process running if the connection closes, for example when the daemon
    // ends.
    g_dbus_connection_set_exit_on_close(bus->connection_, FALSE);
    return bus;
}

// The service is stopped while the bus is still up, and the directory, which holds the socket and
// the config, is removed last.
PrivateBus::~PrivateBus() {
    stop_service();
    if (connection_) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    end_process(daemon_);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

platform::Status PrivateBus::start_service() {
    std::string line;
    auto service =
        spawn_reading_line({"/usr/bin/python3", KELMORA_FAKE_NOTIFICATIONS, "--address", address_}, line, 20s);
    if (!service) return platform::fail(service.error().message);
    service_ = *service;
    // service_ is already recorded, so a service that answered anything else is still ended later.
    if (line != "ready") return platform::fail("the fake service said: " + line);
    return {};
}

void PrivateBus::stop_service() {
    end_process(service_);
}

void PrivateBus::control(const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, control_name, control_path, control_interface, method, parameters,
                                    nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
    if (!reply) {
        // Failures become non-fatal gtest failures rather than return values, so the test
        // continues.
        ADD_FAILURE() << "fake service " << method << ": " << error->message;
        g_error_free(error);
        return;
    }
    g_variant_unref(reply);
}

std::string PrivateBus::control_text(const char* method) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, control_name, control_path, control_interface, method, nullptr,
                                    G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
    if (!reply) {
        ADD_FAILURE() << "fake service " << method << ": " << error->message;
        g_error_free(error);
        // "null" parses to JSON null, so calls() and shown() still return a value after a failed
        // call.
        return "null";
    }
    const char* text = nullptr;
    // "&s" borrows the string inside `reply`, so it is copied before the unref.
    g_variant_get(reply, "(&s)", &text);
    std::string out = text;
    g_variant_unref(reply);
    return out;
}

nlohmann::json PrivateBus::calls() {
    return nlohmann::json::parse(control_text("Calls"));
}
nlohmann::json PrivateBus::shown() {
    return nlohmann::json::parse(control_text("Shown"));
}

nlohmann::json PrivateBus::notify_calls() {
    nlohmann::json out = nlohmann::json::array();
    for (auto& call : calls())
        if (call.value("method", "") == "Notify") out.push_back(call);
    return out;
}

void PrivateBus::invoke(std::uint32_t id, const std::string& action) {
    control("Invoke", g_variant_new("(us)", id, action.c_str()));
}
void PrivateBus::dismiss(std::uint32_t id) {
    control("Dismiss", g_variant_new("(u)", id));
}
void PrivateBus::emit(std::uint32_t id, const std::string& action) {
    control("Emit", g_variant_new("(us)", id, action.c_str()));
}
void PrivateBus::set_failure(const std::string& name, const std::string& message) {
    control("SetFailure", g_variant_new("(ss)", name.c_str(), message.c_str()));
}
void PrivateBus::set_notify_delay(std::chrono::milliseconds delay) {
    // The count is narrowed to 32 bits for the "u" argument.
    control("SetNotifyDelay", g_variant_new("(u)", static_cast<guint32>(delay.count())));
}
void PrivateBus::set_keep_on_invoke(bool keep) {
    control("SetKeepOnInvoke", g_variant_new("(b)", keep));
}

void PrivateBus::set_capabilities(const std::vector<std::string>& capabilities) {
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    for (const auto& name : capabilities)
        g_variant_builder_add(&names, "s", name.c_str());
    // Passing the builder to g_variant_new ends it and takes its array.
    control("SetCapabilities", g_variant_new("(as)", &names));
}

std::size_t PrivateBus::capability_calls() {
    std::size_t n = 0;
    for (auto& call : calls())
        n += call.value("method", "") == "GetCapabilities";
    return n;
}

void PrivateBus::spoof_action(const std::string& destination, std::uint32_t id, const std::string& action) {
    GError* error = nullptr;
    // The signal goes only to `destination`, and it is sent from the test's own unique name, not
    // from the owner of the notifications name.
    if (!g_dbus_connection_emit_signal(connection_, destination.c_str(), "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications", "ActionInvoked",
                                       g_variant_new("(us)", id, action.c_str()), &error)) {
        ADD_FAILURE() << "spoofed signal: " << error->message;
        g_error_free(error);
    }
    // Flushing ensures the signal has been written out before the method returns.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

} // namespace testing_bus
