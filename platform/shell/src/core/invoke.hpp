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

// What the isolated world posts for one call: the calling frame's address, a
// line break, then the call as the page's invoke function wrote it, JSON text:
//   {"id": number, "key": text, "cmd": text, "payload": any JSON, "bytes": [0-255, ...]}
// "payload" absent means an empty object; "bytes" replaces "payload" for a
// call that passed raw bytes. The address is only ever taken from before the
// line break: a "url" the page writes into the call is not read.
struct InvokeMessage {
    nlohmann::json id; // a number; the answer carries it back
    std::string key;
    std::string command;
    std::string url;
    Payload payload;
};

// How many arrays and objects deep a call's "payload" (or "bytes") may nest:
// the program's commands read a flat object, and a plugin's a few levels at
// most. A deeper call is refused before its deep parts are built, so nothing
// recurses over a page's nesting (copies, comparisons and output of a JSON
// value recurse once a level).
inline constexpr int max_payload_depth = 32;

// Why a posted call goes no further.
struct InvokeFault {
    // The call lacks this run's key: it has none, one that is not text or
    // another one (or the message is no call at all). Such a call gets no
    // reply, so a page without the key cannot even tell the channel exists.
    bool unkeyed = false;
    std::string command; // as the call names it, cut to one printable line; "?" when it names none
    std::string reason;
    nlohmann::json id; // for a keyed call's error answer; null when the call has no numeric id
};

// Checks the key before anything else of the message, then reads the rest;
// a keyed call nested deeper than max_payload_depth is malformed.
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

// The text handed back to the isolated world, which passes it on to the
// page's invoke function unread: {"id": id, "ok": value} or {"id": id, "err": text}.
std::string encode_answer(const nlohmann::json& id, const Responder::Answer& answer);

} // namespace platform::shell::core
