#pragma once
// The notification centre's three calls: read the permission, ask the user
// for it, show one notification. Each turns the centre's completion into a
// plain result by waiting for it with a fixed time-out; an answer that comes
// later is dropped. Each first checks that the process has a bundle
// identifier and answers at once, without the centre, when it has none.
//
// Threads: any, several at once. A call blocks its thread while it waits:
// up to 3 seconds for `permission` and `show`, up to 303 for `request`
// (run it on the blocking pool); `begin_show` returns at once and its wait
// blocks the thread that waits. The centre answers on a thread of its own.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "notify/records.hpp"
#include "platform/notifications/centre.hpp"
#include "platform/notifications/oneshot.hpp"
#include "platform/result.hpp"

namespace notify::system {

using platform::notifications::AuthorizationStatus;

struct Waits {
    std::chrono::milliseconds settings{std::chrono::seconds(3)};
    std::chrono::milliseconds authorization{std::chrono::seconds(300)};
    std::chrono::milliseconds add{std::chrono::seconds(3)};
};

// Where the calls go: the bundle identifier (none outside an application
// bundle) and the notification centre, asked for afresh by every call.
struct Host {
    std::optional<std::string> bundle_identifier;
    std::function<std::shared_ptr<platform::notifications::Centre>()> centre;
    Waits waits;
};

// The main bundle's identifier and the process's centre.
const Host& process_host();

// Alert and sound; no badge.
inline constexpr unsigned authorization_options =
    platform::notifications::authorization::alert | platform::notifications::authorization::sound;

inline constexpr std::string_view needs_installed_app = "Notifications need the installed app.";
inline constexpr std::string_view not_shown = "The notification could not be shown: ";

// The bundle-identifier guard: the host's centre, or none when the process
// has no bundle identifier (or no centre, which is answered the same way).
std::shared_ptr<platform::notifications::Centre> guarded_centre(const Host& host);

// Not determined, and any status the table does not know, give Default.
Permission permission_of(AuthorizationStatus status);

// The centre's request for `notice`: its id, title and body, the default
// sound, and user information {"href": ...} only when it has an href.
platform::notifications::Request request_for(const Notice& notice);

// The user's decision; Denied without a bundle identifier, Default when the
// centre does not answer within 3 seconds.
Permission permission(const Host& host = process_host());

// Asks the user while undecided. Granted as soon as the centre says so;
// otherwise, or with no answer within 300 seconds, what `permission` reads.
Permission request(const Host& host = process_host());

// A notification handed to the centre, its answer still to come.
class Showing {
  public:
    // Already answered: `outcome` is the result.
    explicit Showing(platform::Status outcome);
    // Answered through `refusal` by `deadline` at the latest.
    Showing(platform::notifications::OneShotReceiver<std::optional<std::string>> refusal,
            std::chrono::steady_clock::time_point deadline);

    // The result of show(): waits for the centre until the deadline, no longer.
    platform::Status wait();

  private:
    platform::Status outcome_;
    std::shared_ptr<platform::notifications::OneShotReceiver<std::optional<std::string>>> refusal_;
    std::chrono::steady_clock::time_point deadline_;
};

// Hands the notification to the centre and returns at once; the 3-second
// wait for its answer counts from now.
Showing begin_show(const Notice& notice, const Host& host = process_host());

// Changes the user's decision as the system's settings would: Granted or
// Denied, with no question. The decision in force afterwards; Denied without
// a bundle identifier, and what `permission` reads when the centre does not
// answer within 3 seconds.
Permission set_allowed(bool allowed, const Host& host = process_host());

// Adds the notification. Fails with the centre's description of a refusal;
// no answer within 3 seconds counts as shown.
platform::Status show(const Notice& notice, const Host& host = process_host());

} // namespace notify::system
