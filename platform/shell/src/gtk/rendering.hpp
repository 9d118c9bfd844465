#pragma once
// What GL the web views would get on this machine, asked of EGL without
// opening a display or loading a driver, so it adds nothing noticeable to
// the start. Main thread, before the first web view is built.

#include <optional>

namespace platform::shell::gtk {

// True when EGL offers no device but a software one (no GPU, or none it can
// drive); false when it offers a hardware device; empty when EGL cannot say.
std::optional<bool> software_gl();

} // namespace platform::shell::gtk
