#pragma once
// The channel's page scripts, embedded at build time from src/js.

#include <string_view>

namespace platform::shell::gtk {

extern const std::string_view invoke_main_js;     // page world; "__KELMORA_INVOKE_KEY__" stands for the key
extern const std::string_view invoke_isolated_js; // isolated world; "__KELMORA_HANDLER__" for the handler's name

} // namespace platform::shell::gtk
