#pragma once
// Plain threads with a chosen name and stack size. Any thread.

#include <cstddef>
#include <functional>
#include <string>

#include "platform/result.hpp"

namespace platform {

// Starts `body` on a new thread with the given stack size; the name (at most
// 15 bytes) is shown by debuggers, empty for none. With `detach` the thread is
// detached at once; otherwise the call joins it before returning.
// Fails with the system's reason when the thread cannot be created.
enum class Join { wait, detach };
Status run_thread(std::string name, std::size_t stack_bytes, Join join, std::function<void()> body);

} // namespace platform
