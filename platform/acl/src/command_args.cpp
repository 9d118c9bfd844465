/*
 * Extracts string arguments from a command payload and builds the error text the page receives.
 * value_of rejects bytes payloads and looks the key up in a JSON object, treating any other JSON
 * value as having no keys. required_text and optional_text differ only in how they treat an absent
 * key or null. Both report a wrong type through found().
 */
#include "platform/command_args.hpp"

namespace platform::command_args {
namespace {

using nlohmann::json;

// E.g. key "id" and command "notify" give the prefix "invalid args `id` for command `notify`: "
// before the reason.
std::unexpected<Error> invalid(std::string_view command, std::string_view key, const std::string& reason) {
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason);
}

// Numbers carry their dumped text, e.g. 5 gives "integer `5`" and 1.5 gives "floating point
// `1.5`"; other types fall back to the library's type name.
std::string found(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case json::value_t::array:
        return "array";
    case json::value_t::object:
        return "object";
    default:
        return value.type_name();
    }
}

// The value under `key`, nullptr when absent; fails for a bytes payload.
Result<const json*> value_of(const Payload& payload, std::string_view command, std::string_view key) {
    if (std::holds_alternative<Bytes>(payload))
        return invalid(command, key,
                       "command " + std::string(command) + " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
    const json& object = std::get<json>(payload);
    // An array or null payload is treated as lacking the key, so required_text reports it as
    // missing rather than as a wrong payload.
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::unexpected<Error> wrong_type(std::string_view command, std::string_view key, const json& value) {
    return invalid(command, key, "invalid type: " + found(value) + ", expected a string");
}

} // namespace

Result<std::string> required_text(const Payload& payload, std::string_view command, std::string_view key) {
    auto value = value_of(payload, command, key);
    if (!value) return std::unexpected(value.error());
    // Reached only for an absent key; a key that is present but null is reported as a wrong type
    // below.
    if (!*value)
        return invalid(command, key, "command " + std::string(command) + " missing required key " + std::string(key));
    // A null under a required key reads "invalid type: null, expected a string", not a missing
    // key.
    if (!(*value)->is_string()) return wrong_type(command, key, **value);
    return (*value)->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const Payload& payload, std::string_view command,
                                                 std::string_view key) {
    auto value = value_of(payload, command, key);
    if (!value) return std::unexpected(value.error());
    // Absence and null both give an empty optional; any other non-string is still an error.
    if (!*value || (*value)->is_null()) return std::optional<std::string>{};
    if (!(*value)->is_string()) return wrong_type(command, key, **value);
    return std::optional<std::string>{(*value)->get<std::string>()};
}

} // namespace platform::command_args
