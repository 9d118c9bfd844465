#include "support/wait.hpp"

#include <thread>

#include <glib.h>

namespace kelmora::test {

namespace {

bool sleeping(const std::function<bool()>& holds, Clock::time_point deadline) {
    while (!holds()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool pumping(const std::function<bool()>& holds, Clock::time_point deadline) {
    // Wakes the blocking iteration below when nothing else happens, so the
    // deadline is seen on an idle loop too.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = true;
    while (!holds()) {
        if (Clock::now() >= deadline) {
            held = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return held;
}

} // namespace

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds timeout, Pump pump) {
    const auto deadline = Clock::now() + timeout;
    return pump == Pump::sleep ? sleeping(holds, deadline) : pumping(holds, deadline);
}

} // namespace kelmora::test
