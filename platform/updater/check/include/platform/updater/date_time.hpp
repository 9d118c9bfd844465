#pragma once
// RFC 3339 date-times. Pure function; any thread.

#include <string_view>

namespace platform::updater {

// True for a full date-time with an offset, such as 2025-03-01T09:30:00Z or
// 2025-03-01T09:30:00.25+01:00: real calendar dates, hours 00-23, minutes
// 00-59, seconds 00-59 (60 only as a leap second at a minute's end), "T"
// and "Z" in either case.
bool is_rfc3339_date_time(std::string_view text);

} // namespace platform::updater
