#pragma once
// The page-facing notification commands: show one of the page's
// notifications, and ask the user for permission.
//
// Threads: `notify` on any thread but the main one (it waits on the centre
// for up to 6 seconds); the others from any thread, returning at once and
// answering from the run time's blocking pool.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "notify/href.hpp"
#include "notify/records.hpp"
#include "notify/shorten.hpp"
#include "notify/system.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace notify {

inline constexpr std::size_t id_limit = 120;
inline constexpr std::size_t title_limit = 120;
inline constexpr std::size_t body_limit = 400;

inline constexpr std::string_view switched_off = "Notifications are switched off for Kelmora Trading on this computer.";
inline constexpr std::string_view needs_name_and_title = "A notification needs a name and a title.";

// Shows the page's notification when the permission is Granted (read afresh
// first, before anything else is looked at), with the texts shortened and
// the link kept only when it is a same-site path. Fails with one of the two
// texts above or the centre's refusal.
platform::Status notify(std::string id, std::string title, std::string body, std::optional<std::string> href,
                        const system::Host& host = system::process_host());

// `notify` off the calling thread: `answer` gets its result once, within
// the same 6 seconds counted from when the call's turn comes. Calls reach the
// centre in the order made, so a later notification with the same id still
// takes the place of an earlier one.
void notify_later(std::string id, std::string title, std::string body, std::optional<std::string> href,
                  std::function<void(platform::Status)> answer,
                  platform::Runtime& runtime = platform::Runtime::shared(),
                  const system::Host& host = system::process_host());

// `system::permission` off the calling thread, in turn with `notify_later`.
void permission_later(std::function<void(Permission)> answer, platform::Runtime& runtime = platform::Runtime::shared(),
                      const system::Host& host = system::process_host());

// Asks the user on the blocking pool and calls `answer` once with the
// permission word, on the pool's thread; with "default" when the blocking
// part ends without a result. Never holds the calling thread. One question
// at a time in the program: a call made while one is open joins it and gets
// its answer, so a question left unanswered is not asked again for the calls
// that were waiting on it.
void request_notification_permission(std::function<void(std::string)> answer,
                                     platform::Runtime& runtime = platform::Runtime::shared(),
                                     const system::Host& host = system::process_host());

} // namespace notify
