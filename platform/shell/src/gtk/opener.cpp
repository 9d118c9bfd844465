#include "platform/shell/opener.hpp"

#include <gio/gio.h>

#include <string>

#include "gtk/gobject.hpp"

namespace platform::shell {

Status open_with_default_handler(std::string_view url) {
    const std::string text(url);
    GError* raw = nullptr;
    // GIO reads the scheme's default application from the desktop entries
    // and spawns it with the address as one argument.
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw)) return {};
    gtk::ErrorPtr error(raw);
    return fail("cannot open " + text + ": " + (error ? gtk::text_of(error->message) : "unknown error"));
}

} // namespace platform::shell
