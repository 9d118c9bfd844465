/*
 * Converts between a HandOver and the bytes sent over the socket, and makes a HandOver from the
 * platform's raw strings.
 */
#include "platform/single_instance/hand_over.hpp"

#include "platform/utf8.hpp"

namespace platform::single_instance {

HandOver hand_over_from_bytes(std::string_view cwd, std::span<const std::string> args) {
    HandOver out{to_utf8_lossy(cwd), {}};
    out.args.reserve(args.size());
    for (const auto& arg : args)
        out.args.push_back(to_utf8_lossy(arg));
    return out;
}

std::string encode_hand_over(const HandOver& message) {
    std::string out = message.cwd;
    out.append(2, '\0');
    for (std::size_t i = 0; i < message.args.size(); ++i) {
        // Separators go only between arguments, so an empty list encodes as the directory and two
        // NULs, which decodes back as one empty argument.
        if (i > 0) out.push_back('\0');
        out.append(message.args[i]);
    }
    return out;
}

std::optional<HandOver> decode_hand_over(std::string_view bytes) {
    if (!is_utf8(bytes)) return std::nullopt;
    // The first double NUL wins: "a\0\0x\0\0y" gives directory "a" and arguments "x", "" and "y".
    const auto split = bytes.find(std::string_view("\0\0", 2));
    if (split == std::string_view::npos) return HandOver{"", {""}};
    HandOver out{std::string(bytes.substr(0, split)), {}};
    std::string_view rest = bytes.substr(split + 2);
    for (;;) {
        const auto nul = rest.find('\0');
        out.args.emplace_back(rest.substr(0, nul));
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    return out;
}

} // namespace platform::single_instance
