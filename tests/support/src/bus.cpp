/*
 * Starts a private D-Bus session daemon with its socket in a fresh temporary folder, and reads the
 * address the daemon prints on its first output line. When the scope is this process, it also
 * points this process's session bus variable at that address. The destructor ends the daemon first
 * and then removes the folder.
 */
#include "support/bus.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kelmora::test {
namespace fs = std::filesystem;

PrivateBus::PrivateBus(Scope scope) {
    std::string pattern = (fs::temp_directory_path() / "kelmora-bus-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, so pattern becomes the new folder's name.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for the bus");
    dir_ = pattern;
    // The standard session configuration, less its service folders.
    const fs::path config = dir_ / "session.conf";
    std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << dir_.string()
                          << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    // --print-address=1 makes the daemon write its address on standard output, which the pipe
    // brings back here.
    auto daemon = Process::start(
        {.argv = {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=1"},
         .output = Stream::pipe,
         .error = Stream::null}); // its notes on resource limits
    if (!daemon) throw std::runtime_error("dbus-daemon cannot start: " + daemon.error().message);
    daemon_.emplace(std::move(*daemon));
    // Its first line, once it listens.
    auto line = daemon_->read_line();
    // read_line waits up to default_wait. An end of output, the deadline or an empty first line
    // all throw from the constructor.
    if (!line || line->empty()) throw std::runtime_error("dbus-daemon gave no address");
    address_ = *line;
    if (scope == Scope::this_process) environment_.set("DBUS_SESSION_BUS_ADDRESS", address_);
}

PrivateBus::~PrivateBus() {
    // The daemon is ended before the folder that holds its socket is removed.
    daemon_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

} // namespace kelmora::test
