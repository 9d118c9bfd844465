/*
 * Starts the proxy script with a log file in its own folder, and reads that log back as one JSON
 * object per line.
 */
#include "proxy.hpp"

#include <fstream>
#include <stdexcept>

namespace updater_test {

Proxy::Proxy() {
    auto started = kelmora::test::start_script_server(KELMORA_CONNECT_PROXY_SCRIPT,
                                                      {"--log", (folders_.root() / "proxy.log").string()});
    // A failed start throws, so server_ is always set once construction ends and port() can
    // dereference it.
    if (!started) throw std::runtime_error(started.error().message);
    server_.emplace(std::move(*started));
}

std::vector<nlohmann::json> Proxy::requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream log(folders_.root() / "proxy.log");
    for (std::string line; std::getline(log, line);)
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
}

} // namespace updater_test
