#pragma once
// Where the user's decision about notifications is kept: a file in the
// per-application data directory holding the status number. A missing or
// unreadable file means the user has not decided; the user resets the
// decision by deleting it. A decision that cannot be written is kept in
// memory and holds for the rest of the run.
//
// Threads: the centre's thread only.

#include <filesystem>
#include <optional>

#include "platform/notifications/centre.hpp"
#include "platform/result.hpp"

namespace platform::notifications {

// The status written in `text`, or none when it is not a whole number.
std::optional<AuthorizationStatus> parse_status(std::string_view text);

class DecisionStore {
public:
    explicit DecisionStore(std::optional<std::filesystem::path> data_dir);

    AuthorizationStatus read() const;
    Status write(AuthorizationStatus decision);

private:
    std::optional<std::filesystem::path> file_;
    std::optional<AuthorizationStatus> unsaved_;
};

} // namespace platform::notifications
