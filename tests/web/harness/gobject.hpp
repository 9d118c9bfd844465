#pragma once
// Owning handles for GLib objects, so no early return leaks a reference.
//
// Threads: whatever thread owns the object.

#include <memory>

#include <glib-object.h>

namespace web {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};

// Takes over one reference.
template <class T> using Ref = std::unique_ptr<T, GObjectUnref>;

template <class T> Ref<T> adopt(T* object) {
    return Ref<T>(object);
}

template <class T> Ref<T> retain(T* object) {
    if (object) g_object_ref(object);
    return Ref<T>(object);
}

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using CharPtr = std::unique_ptr<char, GFree>;

} // namespace web
