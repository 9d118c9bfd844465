#include "platform/updater/update.hpp"

namespace platform::updater {

using namespace std::chrono_literals;

// A stalled update server must never hold the updater thread, and with it
// every later pass, for good; nor may it fill memory.
http::Limits manifest_limits() {
    http::Limits l;
    l.connect = 30s;
    l.low_speed_bytes = 1024;
    l.low_speed_window = 60s;
    l.total = 2min;
    l.max_body = 1u << 20; // 1 MiB
    l.max_redirects = 10;
    return l;
}

http::Limits package_limits() {
    http::Limits l;
    l.connect = 30s;
    l.low_speed_bytes = 1024;
    l.low_speed_window = 60s;
    l.total = 2h;
    l.max_body = std::uint64_t{256} << 20; // 256 MiB
    l.max_redirects = 10;
    return l;
}

} // namespace platform::updater
