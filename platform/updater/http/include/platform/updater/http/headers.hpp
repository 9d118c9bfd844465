#pragma once
// Request and response headers. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::updater::http {

struct Header {
    std::string name;
    std::string value;

    friend bool operator==(const Header&, const Header&) = default;
};

using Headers = std::vector<Header>;

// Header names compare without regard to case.
bool same_name(std::string_view a, std::string_view b);

// The value of the last header called `name`, if any.
std::optional<std::string_view> find(const Headers& headers, std::string_view name);

// `headers` with `name: value` added unless a header of that name is there.
Headers with_default(Headers headers, std::string_view name, std::string_view value);

// The body length a response announces: present only when every
// Content-Length header holds the same plain decimal number.
std::optional<std::uint64_t> content_length(const Headers& headers);

// One raw header line ("Name: value\r\n") split at its colon, with the value's
// surrounding blanks removed; none for a line without a colon.
std::optional<Header> parse_header_line(std::string_view line);

// The status code of a status line ("HTTP/1.1 204 No Content"), if it is one.
std::optional<int> parse_status_line(std::string_view line);

} // namespace platform::updater::http
