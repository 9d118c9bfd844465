#pragma once
// The message a second copy hands to the running copy: its working directory,
// two NUL bytes, then its arguments (argument 0 first) separated by one NUL
// each. No header, no length, no terminator: the end of the stream ends it.
//
// encode/decode are pure functions; current_hand_over reads this process's
// state. Any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::single_instance {

struct HandOver {
    std::string cwd;               // UTF-8; empty when it could not be determined
    std::vector<std::string> args; // UTF-8, argument 0 first

    friend bool operator==(const HandOver&, const HandOver&) = default;
};

// From the platform's byte strings, each ill-formed UTF-8 sequence replaced
// by U+FFFD.
HandOver hand_over_from_bytes(std::string_view cwd, std::span<const std::string> args);

// This process's working directory and arguments (from /proc/self/cmdline).
HandOver current_hand_over();

std::string encode_hand_over(const HandOver& message);

// Splits at the first two consecutive NUL bytes: the directory before, the
// arguments after, split at every NUL (empty ones kept). Without two NUL
// bytes the directory is empty and the arguments are one empty text.
// Nothing when the bytes are not well-formed UTF-8.
std::optional<HandOver> decode_hand_over(std::string_view bytes);

} // namespace platform::single_instance
