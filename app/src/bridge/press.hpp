#pragma once
// The script that hands a pressed notification to the dashboard page in the
// main window. It does nothing on a page without the bridge.
//
// Threads: any; pure.

#include <string>

#include "notify/records.hpp"

namespace bridge {

// window.__kelmoraDesktop && window.__kelmoraDesktop.pressed("<id>", "<href>" | null);
std::string press_script(const notify::Pressed& press);

} // namespace bridge
