#include "shell/opener.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace shell {
namespace {

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

} // namespace

platform::Status open_with_default_handler(std::string_view url) {
    const std::string text(url);
    GError* raw = nullptr;
    // GIO reads the scheme's default application from the desktop entries
    // and spawns it with the address as one argument.
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw)) return {};
    std::unique_ptr<GError, ErrorFree> error(raw);
    return platform::fail("cannot open " + text + ": " + (error ? error->message : "unknown error"));
}

void open_outside(const platform::shell::AppHandle&, std::string_view url) {
    (void)open_with_default_handler(url);
}

platform::shell::Plugin opener_plugin() {
    return {"opener", {}, {}};
}

} // namespace shell
