#pragma once
// Where the user's decision about notifications is kept: a file in the
// per-application data directory holding the status number. A missing,
// unreadable or damaged file (any value but denied or authorized) means the
// user has not decided; the user resets the
// decision by deleting it. A decision that cannot be written is kept in
// memory and holds for the rest of the run.
//
// Threads: `read` from any thread (the page asks for the decision on the
// main thread, and a hop to the centre's thread would cost each call more
// than the read); `write` on the centre's thread. Both hold one lock, so a
// read sees a decision either wholly before or wholly after a write.

#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/notifications/centre.hpp"
#include "platform/result.hpp"

namespace platform::notifications {

// The decision written in `text`: denied or authorized, the only statuses
// the store writes; none for anything else, another number included.
std::optional<AuthorizationStatus> parse_status(std::string_view text);

class DecisionStore {
  public:
    explicit DecisionStore(std::optional<std::filesystem::path> data_dir);

    AuthorizationStatus read() const;
    Status write(AuthorizationStatus decision);

  private:
    std::optional<std::filesystem::path> file_;
    mutable std::mutex lock_;
    std::optional<AuthorizationStatus> unsaved_;
};

} // namespace platform::notifications
