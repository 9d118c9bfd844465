#pragma once
// How web views draw, chosen once per process from what the machine's GL is.
// Pure functions; any thread.
//
// WebKit composites with OpenGL. On a GPU that is cheap; on a software
// rasteriser (Mesa's llvmpipe in a virtual machine or a remote desktop) every
// frame of a page's once-a-second update is composited by a pool of CPU
// threads, and an idle dashboard costs several times what painting the same
// changes directly into shared memory does. So compositing stays on where the
// renderer is hardware, or cannot be told, and goes off for a software one.

#include <optional>
#include <string_view>

namespace platform::shell::core {

enum class Compositing { accelerated, off };

// True for the names software GL renderers and EGL devices give themselves
// ("llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "SwiftShader", ...).
bool software_renderer(std::string_view renderer);

// `software`: the GL the web views would get renders on the CPU; empty when
// that cannot be told.
Compositing compositing_for(std::optional<bool> software);

} // namespace platform::shell::core
