/*
 * Fills the placeholders of an update endpoint URL. The running version is percent-encoded first,
 * while the target's fields are inserted as they are. Each placeholder is replaced in its encoded
 * spelling before its plain spelling.
 */
#include "platform/updater/endpoint.hpp"

#include <array>
#include <utility>

namespace platform::updater {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The next search starts after the inserted text, so a value that contains its own placeholder
    // is not expanded again.
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

} // namespace

std::string percent_encode_version(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // For example, 1.0.0+build becomes 1.0.0%2Bbuild. Bytes of a multi-byte character are
        // encoded one at a time.
        if (byte <= 0x1F || byte >= 0x7F || c == '+') {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string fill_endpoint(std::string_view endpoint, const Version& current, const Target& target) {
    const std::string version = percent_encode_version(current.to_string());
    const std::array<std::pair<std::string_view, std::string_view>, 4> values = {{
        {"current_version", version},
        {"target", target.os},
        {"arch", target.arch},
        {"bundle_type", target.bundle_type},
    }};
    std::string url(endpoint);
    // The encoded forms are replaced first, so text put in by the plain pass is never searched for
    // the encoded forms.
    for (auto [name, value] : values)
        replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
    for (auto [name, value] : values)
        replace_all(url, "{{" + std::string(name) + "}}", value);
    return url;
}

} // namespace platform::updater
