#pragma once
// The shared set-up of the network tests: the one test server on 127.0.0.1
// with the build's test authority, no proxy variables from the machine, and
// bounds short enough for tests.

#include <gtest/gtest.h>

#include <chrono>

#include "platform/updater/http/client.hpp"
#include "support/folders.hpp"
#include "support/https_server.hpp"

namespace updater_test {

using kelmora::test::Folders;
using kelmora::test::Framing;
using kelmora::test::HttpsServer;
using kelmora::test::Redirects;
using kelmora::test::Repeat;
using kelmora::test::Route;
using kelmora::test::ScopedEnvironment;
using kelmora::test::Stall;
using kelmora::test::test_tls;

// The test server named by its address, as the proxy's log and the
// certificate's names see it ("localhost" is then another origin).
inline HttpsServer update_server(HttpsServer::Transport transport = HttpsServer::Transport::https) {
    return HttpsServer::must_start({.transport = transport, .host = "127.0.0.1"});
}

class NetworkTest : public ::testing::Test {
  protected:
    NetworkTest() { env.without_proxies(); }

    // Bounds for tests: a stall is noticed after `window`.
    static platform::updater::http::Limits limits(std::chrono::seconds window = std::chrono::seconds(10)) {
        platform::updater::http::Limits l;
        l.connect = std::chrono::seconds(10);
        l.low_speed_bytes = 1;
        l.low_speed_window = window;
        l.total = std::chrono::seconds(60);
        l.max_body = 1u << 20;
        return l;
    }

    platform::updater::http::Settings client(platform::updater::http::Limits l = limits()) const {
        platform::updater::http::Settings s;
        s.user_agent = "test-agent/1";
        s.extra_ca_file = test_tls().ca.string();
        s.limits = l;
        return s;
    }

    ScopedEnvironment env;
    Folders folders{"kelmora-updater"};
};

} // namespace updater_test
