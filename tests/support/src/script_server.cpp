/*
 * Runs a Python script as a child server and learns its port from the first line the script
 * prints, which must read "port N". The returned ScriptServer keeps the Process, so the script
 * lives as long as it does.
 */
#include "support/script_server.hpp"

#include <charconv>

namespace kelmora::test {

// "port 8080" gives 8080; "port 0", "port 70000" and "port x" give nullopt.
std::optional<std::uint16_t> announced_port(std::string_view line) {
    if (!line.starts_with("port ")) return std::nullopt;
    const auto digits = line.substr(5);
    unsigned port = 0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), port).ec != std::errc{} || port == 0 ||
        port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

platform::Result<ScriptServer> start_script_server(const std::filesystem::path& script,
                                                   const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"/usr/bin/python3", script.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Input stays an open pipe, standard error goes to the test's own so a script's errors show,
    // and PYTHONPATH points at the test support directory.
    auto process = Process::start({.argv = std::move(argv),
                                   .environment = {{"PYTHONPATH", KELMORA_TEST_SUPPORT_DIR}},
                                   .input = Stream::pipe,
                                   .output = Stream::pipe,
                                   .error = Stream::inherit});
    if (!process) return std::unexpected(process.error());
    auto line = process->read_line();
    // On a missing or wrong first line the Process is destroyed on return, which ends the script.
    if (!line) return platform::fail(script.filename().string() + " did not start: " + line.error().message);
    const auto port = announced_port(*line);
    if (!port) return platform::fail(script.filename().string() + " did not start: " + *line);
    return ScriptServer{std::move(*process), *port};
}

} // namespace kelmora::test
