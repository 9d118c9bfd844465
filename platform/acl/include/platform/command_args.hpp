#pragma once
// Takes a page command's arguments out of its payload, with the error texts
// the page receives when one cannot be taken. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace platform::command_args {

// A page sent raw bytes instead of a JSON value.
struct Bytes {
    std::string data;
};

using Payload = std::variant<nlohmann::json, Bytes>;

// The text under `key`. A payload that is not a JSON object holds no keys.
// Errors read "invalid args `<key>` for command `<command>`: <reason>".
Result<std::string> required_text(const Payload& payload, std::string_view command, std::string_view key);

// Like required_text, but an absent key or null gives nothing.
Result<std::optional<std::string>> optional_text(const Payload& payload, std::string_view command,
                                                 std::string_view key);

} // namespace platform::command_args
