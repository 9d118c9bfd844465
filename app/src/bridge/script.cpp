#include "address/address.hpp"
#include "bridge/bridge.hpp"

namespace bridge {

std::string script(const address::Address& address, std::string_view word) {
    return script_for(address.text(), address.origin(), word);
}

} // namespace bridge
