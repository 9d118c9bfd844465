#pragma once
// Ownership of GLib and GObject values, so no early return forgets an unref.
// Main thread (GObjects of GTK and WebKit live there).

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

#include "core/guarded.hpp"

namespace platform::shell::gtk {

// Holds one reference to a GObject.
template <class T> class Ref {
  public:
    Ref() = default;
    // Takes over a reference the caller owns (a "transfer full" result).
    static Ref adopt(T* object) { return Ref(object); }
    // Adds a reference of its own.
    static Ref share(T* object) {
        if (object) g_object_ref(object);
        return Ref(object);
    }
    ~Ref() { reset(); }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    T* get() const { return object_; }
    T* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }
    void reset() {
        if (object_) g_object_unref(std::exchange(object_, nullptr));
    }

  private:
    explicit Ref(T* object) : object_(object) {}
    T* object_ = nullptr;
};

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using Chars = std::unique_ptr<char, GFree>;

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

inline std::string text_of(const char* s) {
    return s ? std::string(s) : std::string();
}

// Nothing may unwind through a C callback of GLib, GTK or WebKit.
using core::guarded;

} // namespace platform::shell::gtk
