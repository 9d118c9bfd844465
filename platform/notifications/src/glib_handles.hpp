#pragma once
// Owning handles for the GLib and GIO values this library holds, so no early
// return has to remember an unref. Any thread.

#include <memory>
#include <string>

#include <gio/gio.h>

namespace platform::notifications::glib {

template <class T, auto Free> struct Release {
    void operator()(T* p) const {
        if (p) Free(p);
    }
};

template <class T> using Object = std::unique_ptr<T, Release<T, g_object_unref>>;
using Context = std::unique_ptr<GMainContext, Release<GMainContext, g_main_context_unref>>;
using Loop = std::unique_ptr<GMainLoop, Release<GMainLoop, g_main_loop_unref>>;
using Error = std::unique_ptr<GError, Release<GError, g_error_free>>;
using Variant = std::unique_ptr<GVariant, Release<GVariant, g_variant_unref>>;
using Chars = std::unique_ptr<gchar, Release<gchar, g_free>>;

// Text of an error, with the D-Bus error name that remote errors carry in
// front taken off: that is the service's own description.
inline std::string describe(GError* error) {
    if (!error) return "unknown error";
    if (g_dbus_error_is_remote_error(error)) {
        Error copy(g_error_copy(error));
        g_dbus_error_strip_remote_error(copy.get());
        return copy->message;
    }
    return error->message;
}

} // namespace platform::notifications::glib
