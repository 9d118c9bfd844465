/*
 * Builds the meeting socket's path, the lock's file name and the lock's fallback folder from one
 * identifier, each mangled the same way.
 */
#include "platform/single_instance/socket_path.hpp"

namespace platform::single_instance {
namespace {

std::string mangled(std::string_view identifier) {
    std::string out(identifier);
    for (char& c : out)
        if (c == '.' || c == '-') c = '_';
    return out;
}

} // namespace

std::string socket_path(std::string_view identifier) {
    return "/tmp/" + mangled(identifier) + "_si.sock";
}

std::string lock_file_name(std::string_view identifier) {
    return mangled(identifier) + "_si.lock";
}

std::string lock_fallback_folder(std::string_view identifier, unsigned user_id) {
    // For example, "a.b-c" with user 1000 gives "/tmp/a_b_c_si.1000".
    return "/tmp/" + mangled(identifier) + "_si." + std::to_string(user_id);
}

} // namespace platform::single_instance
