/*
 * Encodes bytes as base64 text through GLib and copies the result into a std::string before GLib's
 * buffer is freed.
 */
#include "support/base64.hpp"

#include <memory>

#include <glib.h>

namespace kelmora::test {

std::string base64(std::string_view bytes) {
    const std::unique_ptr<gchar, decltype(&g_free)> text(
        g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), &g_free);
    return text ? std::string(text.get()) : std::string();
}

} // namespace kelmora::test
