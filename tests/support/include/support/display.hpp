#pragma once
// An X server of the test's own (Xvfb) with, when asked, a window manager
// (openbox), which minimising, the active window and close requests need: a
// bare X server has none of them. Pointer, focus and typed keys are shared by
// everything on a display, so tests that use them run on one of their own.
// While it lives it is the display of this process and of every program the
// test starts; the one before comes back when it goes.
//
// Threads: the test's own; it changes this process's DISPLAY, so start it
// before the toolkit and other threads.

#include <optional>
#include <string>

#include "support/folders.hpp"
#include "support/process.hpp"

namespace kelmora::test {

enum class WindowManager { none, openbox };

class PrivateDisplay {
  public:
    struct Options {
        WindowManager manager = WindowManager::none;
        int width = 1920;
        int height = 1200;
    };
    // Throws std::runtime_error when the server or the manager does not
    // come up within the deadline.
    explicit PrivateDisplay(Options options);
    PrivateDisplay() : PrivateDisplay(Options{}) {}
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // ":N"
    const std::string& name() const { return name_; }

  private:
    std::optional<Process> server_;
    std::optional<Process> manager_;
    std::string name_;
    ScopedEnvironment display_;
};

} // namespace kelmora::test
