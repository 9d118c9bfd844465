/*
 * Checks how an identifier maps to paths under /tmp. Each dot and dash becomes an underscore,
 * other bytes pass unchanged, and "_si" with a suffix is appended. lock_fallback_folder adds the
 * user id, so each user gets a separate folder.
 */
#include "platform/single_instance/socket_path.hpp"

#include <gtest/gtest.h>

namespace si = platform::single_instance;

// For example, "..--" gives four underscores plus the one that starts "_si.sock", which makes
// five.
TEST(SocketPath, ReplacesDotsAndDashesOnly) {
    const struct {
        const char* identifier;
        const char* path;
    } cases[] = {
        {"a.b-c", "/tmp/a_b_c_si.sock"},
        {"trade.kelmora.desktop", "/tmp/trade_kelmora_desktop_si.sock"},
        {"com.example.my-app", "/tmp/com_example_my_app_si.sock"},
        {"..--", "/tmp/_____si.sock"},
        {"x_y.Z9", "/tmp/x_y_Z9_si.sock"},
        {"app.caf\xC3\xA9 ok", "/tmp/app_caf\xC3\xA9 ok_si.sock"},
        {"", "/tmp/_si.sock"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(si::socket_path(c.identifier), c.path) << c.identifier;
}

TEST(SocketPath, TheLockFallbackFolderIsPerUser) {
    EXPECT_EQ(si::lock_file_name("a.b-c"), "a_b_c_si.lock");
    EXPECT_EQ(si::lock_fallback_folder("a.b-c", 1000), "/tmp/a_b_c_si.1000");
    EXPECT_NE(si::lock_fallback_folder("a.b-c", 0), si::lock_fallback_folder("a.b-c", 65534));
}
