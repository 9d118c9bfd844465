#pragma once
// What the centre sends to the desktop notification service: the fields of
// one Notify call, for a notification and for the question that asks the user
// for permission. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notifications/centre.hpp"

namespace platform::notifications {

// Action keys. "default" is the service's press on the notification itself.
inline constexpr std::string_view press_action = "default";
inline constexpr std::string_view allow_action = "allow";
inline constexpr std::string_view deny_action = "deny";

struct Hints {
    std::optional<std::string> desktop_entry; // the sender's desktop entry, without ".desktop"
    std::optional<std::string> sound_name;    // a sound-theme name
    bool suppress_sound = false;
    bool transient = false;              // not kept in the list after the banner
    std::optional<std::uint8_t> urgency; // 0 low, 1 normal, 2 critical
};

struct NotifyCall {
    std::string app_name;
    std::string app_icon; // a file:// URI or an icon-theme name; empty for none
    std::uint32_t replaces_id = 0;
    std::string summary;
    std::string body;
    std::vector<std::string> actions; // key, label, key, label, ...
    Hints hints;
    std::int32_t expire_timeout = -1; // -1 the service's default, 0 never
};

// What the service says it can do (GetCapabilities) that changes what we send.
struct Capabilities {
    bool body_markup = false; // reads the body as markup
    bool actions = false;     // shows buttons, so a question can be answered
};

Capabilities read_capabilities(const std::vector<std::string>& names);

// When the service's answer is not to be had: its body is escaped, where a
// service that reads it plain shows "&amp;"; that beats a page's link or image
// in a notification. The question is put as usual and fails with the service.
inline constexpr Capabilities unknown_capabilities{true, true};

// "&", "<" and ">" as entities, so a service that reads markup shows the
// text as it is.
std::string escape_markup(std::string_view text);

// `call` as this service must get it: a body it reads as markup is escaped;
// the summary is plain text to every service.
NotifyCall for_service(NotifyCall call, const Capabilities& capabilities);

// Who sends: the same on every call, so a service can show whose
// notification it is and find the program's desktop entry.
struct Sender {
    std::string app_name;
    std::string icon;          // app_icon as it goes out
    std::string desktop_entry; // empty: no hint
};

// Whether presentation bits show the notification at all.
bool presented(unsigned presentation);

NotifyCall notification_call(const Sender& sender, const Content& content, unsigned presentation,
                             std::uint32_t replaces_id);

// The question: one notification with "Don't Allow" and "Allow" buttons that
// stays until the user answers or dismisses it.
NotifyCall prompt_call(const Sender& sender, unsigned options);

// `text` as valid UTF-8 without NUL: the bus carries nothing else.
std::string valid_utf8(std::string_view text);

} // namespace platform::notifications
