#pragma once
// Throw-away TLS material for local test servers: a certificate authority and
// a server certificate for localhost and 127.0.0.1 (tests/support/make_test_ca.sh).
//
// Threads: the test's main thread.

#include <filesystem>

#include "platform/result.hpp"

namespace web {

struct TestTls {
    std::filesystem::path ca;          // PEM
    std::filesystem::path server_cert; // PEM, for localhost and 127.0.0.1
    std::filesystem::path server_key;  // PEM
};

// Made once per process, in its scratch folder.
platform::Result<TestTls> test_tls();

} // namespace web
