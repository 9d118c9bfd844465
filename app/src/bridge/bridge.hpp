#pragma once
// The page bridge script: the program's own JavaScript for the main window,
// compiled in from bridge.js, with the bridge configuration put in place.
//
// Threads: any; pure.

#include <string>
#include <string_view>

namespace address {
class Address;
}

namespace bridge {

// The compiled-in script text, holding the configuration placeholder once.
std::string_view embedded_script();

// {"address":...,"origin":...,"permission":...}, compact, in that order.
std::string config_json(std::string_view address_text, std::string_view origin, std::string_view word);

// The embedded script with every placeholder replaced by config_json(...).
// Replacement text is never searched again.
std::string script_for(std::string_view address_text, std::string_view origin, std::string_view word);

// script_for(address.text(), address.origin(), word).
std::string script(const address::Address& address, std::string_view word);

} // namespace bridge
