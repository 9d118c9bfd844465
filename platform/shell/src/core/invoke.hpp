#pragma once
// The shell's side of the page-command channel, without the toolkit: reading
// the messages that the isolated script world posts, and writing answers.
// Pure functions; any thread.

#include <expected>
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

// Why a posted call goes no further.
struct InvokeFault {
    // The call lacks this run's key: it has none, one that is not text or
    // another one (or the message is no call at all). Such a call gets no
    // reply, so a page without the key cannot even tell the channel exists.
    bool unkeyed = false;
    std::string command; // as the call names it, cut to one printable line; "?" when it names none
    std::string reason;
};

// Checks the key before anything else of the message, then reads the rest.
std::expected<InvokeMessage, InvokeFault> parse_invoke(std::string_view text, std::string_view expected_key);

// A fresh random key for one run: 32 hexadecimal digits.
std::string make_invoke_key();

// Compares in time independent of where the keys differ. An empty expected
// key matches nothing.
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
