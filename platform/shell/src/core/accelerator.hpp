#pragma once
// Menu accelerators in the shell's format ("CmdOrCtrl+Shift+H") and their
// GTK form ("<Primary><Shift>h"). Pure functions; any thread.

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::shell::core {

enum Modifier : unsigned {
    primary = 1u << 0, // CmdOrCtrl: Control on Linux, Command on macOS
    control = 1u << 1,
    alt = 1u << 2,
    shift = 1u << 3,
    super = 1u << 4, // Cmd, Command, Super, Meta
};

struct Accelerator {
    unsigned modifiers = 0;
    std::string key; // the X keysym name: "h", "bracketleft", "F5", "Page_Up"

    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Modifier and key names are matched without regard to case; exactly one key,
// last. Fails with a sentence naming what did not read.
Result<Accelerator> parse_accelerator(std::string_view text);

std::string gtk_accelerator(const Accelerator& accelerator);

} // namespace platform::shell::core
