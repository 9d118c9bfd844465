/*
 * Makes a test CA and server certificate once per process by running a support script into the
 * scratch folder, and returns their paths.
 */
#include "harness/test_tls.hpp"

#include <optional>

#include "harness/process.hpp"
#include "harness/toolkit.hpp"

namespace web {

platform::Result<TestTls> test_tls() {
    // Caches the outcome, failure included, so the script runs at most once and every later call
    // gets the same result.
    static std::optional<platform::Result<TestTls>> made;
    if (!made) {
        const auto dir = scratch_dir() / "tls";
        auto status = run_to_end({KELMORA_SUPPORT_DIR "/make_test_ca.sh", dir.string()});
        if (status) {
            made = TestTls{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
        } else {
            made = platform::fail("cannot make test certificates: " + status.error().message);
        }
    }
    return *made;
}

} // namespace web
