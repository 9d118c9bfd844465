#pragma once
// The local HTTP proxy of the network tests (connect_proxy.py beside them) on
// 127.0.0.1, ended with the object. Test threads only; failing to start
// throws.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/folders.hpp"
#include "support/script_server.hpp"

namespace updater_test {

class Proxy {
  public:
    Proxy();
    std::uint16_t port() const { return server_->port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
    // What it was asked for, oldest first: {"method", "target"}.
    std::vector<nlohmann::json> requests() const;

  private:
    kelmora::test::Folders folders_{"kelmora-proxy"};
    std::optional<kelmora::test::ScriptServer> server_;
};

} // namespace updater_test
