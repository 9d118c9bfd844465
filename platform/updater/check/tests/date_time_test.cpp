/*
 * Checks is_rfc3339_date_time against a table of strings. It must accept a full date-time with Z
 * in either case or with a ±hh:mm offset, with optional fractional seconds, leap days (2000 but
 * not 1900) and a :60 leap second. It must reject a bare date, a missing zone or seconds,
 * out-of-range fields, a compact offset, a space for T and any extra character around the text.
 */
#include "platform/updater/date_time.hpp"

#include <gtest/gtest.h>

namespace platform::updater {
namespace {

TEST(DateTime, Rfc3339DateTimesWithAnOffset) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"2025-03-01T09:30:00Z", true},
        {"2025-03-01t09:30:00z", true},
        {"2025-03-01T09:30:00.123456789Z", true},
        {"2025-03-01T09:30:00+01:00", true},
        {"2025-03-01T09:30:00-00:00", true},
        {"2024-02-29T00:00:00Z", true},
        {"2000-02-29T00:00:00Z", true},
        {"2016-12-31T23:59:60Z", true},
        {"2025-12-31T23:59:59+23:59", true},
        {"yesterday", false},
        {"", false},
        {"2025-03-01", false},
        {"2025-03-01T09:30:00", false},
        {"2025-03-01 09:30:00Z", false},
        {"2025-03-01T09:30Z", false},
        {"2025-3-01T09:30:00Z", false},
        {"2025-13-01T09:30:00Z", false},
        {"2025-00-01T09:30:00Z", false},
        {"2025-04-31T09:30:00Z", false},
        {"2023-02-29T00:00:00Z", false},
        {"1900-02-29T00:00:00Z", false},
        {"2025-03-01T24:00:00Z", false},
        {"2025-03-01T09:60:00Z", false},
        {"2025-03-01T09:30:60Z", false},
        {"2025-03-01T09:30:00.Z", false},
        {"2025-03-01T09:30:00+0100", false},
        {"2025-03-01T09:30:00+24:00", false},
        {"2025-03-01T09:30:00Z ", false},
        {" 2025-03-01T09:30:00Z", false},
        {"2025-03-01T09:30:00ZZ", false},
    };
    // Each failure streams the text that was tested, so a failing row names itself.
    for (const auto& c : cases)
        EXPECT_EQ(is_rfc3339_date_time(c.text), c.valid) << c.text;
}

} // namespace
} // namespace platform::updater
