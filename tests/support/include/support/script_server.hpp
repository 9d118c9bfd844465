#pragma once
// A loopback server written in Python on tests/support/loopback.py (the one
// test server, https_server.py, and servers of a kind of their own kept
// beside their tests): it says its port on its first line of output and ends
// when its standard input closes, so with the Process that owns it.
//
// Threads: the test's own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "support/process.hpp"

namespace kelmora::test {

struct ScriptServer {
    Process process;
    std::uint16_t port = 0;
};

// Starts `python3 script arguments...` with tests/support on its module path
// and waits for its port.
platform::Result<ScriptServer> start_script_server(const std::filesystem::path& script,
                                                   const std::vector<std::string>& arguments);

// The port in a "port N" line.
std::optional<std::uint16_t> announced_port(std::string_view line);

} // namespace kelmora::test
