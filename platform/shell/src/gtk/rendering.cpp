/*
 * Asks EGL whether only software GL is available: it needs the device enumeration and query client
 * extensions, loads both entry points, lists the devices and returns false at the first one the
 * core does not judge a software renderer.
 */
#include "gtk/rendering.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <array>
#include <string_view>

#include "core/rendering.hpp"

namespace platform::shell::gtk {
namespace {

std::string_view text_or_empty(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

} // namespace

std::optional<bool> software_gl() {
    // Device enumeration is a client extension: it needs no display, and it
    // lists the GPUs the driver can use beside Mesa's software device.
    const auto client = text_or_empty(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS));
    // Without both extensions the device calls cannot be used, so the answer is empty.
    if (client.find("EGL_EXT_device_enumeration") == std::string_view::npos ||
        client.find("EGL_EXT_device_query") == std::string_view::npos)
        return std::nullopt;
    auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    auto device_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    if (!query_devices || !device_string) return std::nullopt;

    std::array<EGLDeviceEXT, 16> devices{};
    EGLint count = 0;
    // Only the first 16 devices are listed; a failed query or none listed leaves the answer empty.
    if (!query_devices(EGLint(devices.size()), devices.data(), &count) || count <= 0) return std::nullopt;
    for (EGLint i = 0; i < count; ++i) {
        const auto extensions = text_or_empty(device_string(devices[std::size_t(i)], EGL_EXTENSIONS));
        if (!core::software_renderer(extensions)) return false;
    }
    return true;
}

} // namespace platform::shell::gtk
