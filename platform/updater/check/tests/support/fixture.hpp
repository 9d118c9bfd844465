#pragma once
// The shared set-up of the network tests: a private certificate authority,
// no proxy variables from the machine, and bounds short enough for tests.

#include <gtest/gtest.h>

#include <chrono>

#include "platform/updater/http/client.hpp"
#include "servers.hpp"

namespace updater_test {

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
        s.extra_ca_file = ca.ca.string();
        s.limits = l;
        return s;
    }

    ScopedEnv env;
    TempDir ca_dir;
    TestCa ca{ca_dir.path()};
};

} // namespace updater_test
