#pragma once
// State of the main window's page, shared between threads: the press waiting
// to reach the page, the link-window counter and whether a finished page of
// the live address is showing.
//
// Threads: any. `pending` is guarded by its own lock, held only to replace or
// take the press; `opened` and `ready` are atomics.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "notify/records.hpp"

namespace shell {

struct Page {
    struct Pending {
        void put(notify::Pressed press) {
            std::lock_guard lock(mutex_);
            press_ = std::move(press);
        }
        std::optional<notify::Pressed> take() {
            std::lock_guard lock(mutex_);
            return std::exchange(press_, std::nullopt);
        }

      private:
        std::mutex mutex_;
        std::optional<notify::Pressed> press_;
    };

    Pending pending;
    std::atomic<std::uint64_t> opened{0};
    std::atomic<bool> ready{false};

    // The number of the next link window: 1 for the first, never reused.
    std::uint64_t next_link_number() { return opened.fetch_add(1) + 1; }
};

} // namespace shell
