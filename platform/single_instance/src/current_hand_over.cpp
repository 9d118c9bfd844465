/*
 * Gathers this process's working directory and its start-up arguments as raw bytes, then turns
 * them into a HandOver with ill-formed UTF-8 replaced, ready to be encoded and sent.
 */
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/single_instance/hand_over.hpp"

namespace platform::single_instance {
namespace {

std::string working_directory() {
    std::string buffer(256, '\0');
    for (;;) {
        // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles from 256
        // bytes until the path fits; c_str cuts the returned copy at the path's NUL.
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.c_str();
        if (errno != ERANGE) return {}; // removed or unreachable: sent as empty
        buffer.resize(buffer.size() * 2);
    }
}

// The arguments as the process was started: NUL-terminated, one after another.
std::vector<std::string> arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> out;
    std::size_t start = 0;
    // A final NUL ends the loop without adding an empty argument.
    while (start < all.size()) {
        const auto end = all.find('\0', start);
        if (end == std::string::npos) {
            out.push_back(all.substr(start));
            break;
        }
        out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

} // namespace

HandOver current_hand_over() {
    const auto args = arguments();
    return hand_over_from_bytes(working_directory(), args);
}

} // namespace platform::single_instance
