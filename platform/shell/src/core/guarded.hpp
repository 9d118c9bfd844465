#pragma once
// Runs a callback and swallows any exception: nothing may unwind through a C
// callback of the toolkit, nor out of a job on the main loop. Any thread.

#include <utility>

namespace platform::shell::core {

template <class F> void guarded(F&& body) noexcept {
    try {
        std::forward<F>(body)();
    } catch (...) {
    }
}

} // namespace platform::shell::core
