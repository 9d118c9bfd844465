#pragma once
// The shell's side of the page-command channel, without the toolkit: reading
// the messages that the isolated script world posts, and writing answers.
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/shell/command.hpp"

namespace platform::shell::core {

// What the isolated world posts for one call, as JSON text:
//   {"key": text, "cmd": text, "url": text, "payload": any JSON, "bytes": [0-255, ...]}
// "payload" absent means an empty object; "bytes" replaces "payload" for a
// call that passed raw bytes.
struct InvokeMessage {
    std::string key;
    std::string command;
    std::string url;
    Payload payload;
};

Result<InvokeMessage> parse_invoke(std::string_view text);

// A fresh random key for one run: 32 hexadecimal digits.
std::string make_invoke_key();

// Compares in time independent of where the keys differ.
bool same_key(std::string_view expected, std::string_view given);

struct PluginCommand {
    std::string plugin;
    std::string command; // empty when the name has no "|"
};

// "plugin:<plugin>|<command>"; none for an application command.
std::optional<PluginCommand> plugin_command(std::string_view name);

// The text handed back to the isolated world: {"ok": value} or {"err": text}.
std::string encode_answer(const Responder::Answer& answer);

} // namespace platform::shell::core
