/*
 * Builds the fields of each Notify call sent to the desktop notification service.
 * `notification_call` and `prompt_call` both start from `from`, which fills the sender's name,
 * icon and desktop-entry hint, then add their own summary, body, actions and hints. `for_service`
 * then escapes the body when the service reads markup. Each text taken from the caller passes
 * through `valid_utf8` first.
 */
#include "delivery.hpp"

#include <glib.h>

#include "glib_handles.hpp"

namespace platform::notifications {

namespace {

NotifyCall from(const Sender& sender) {
    NotifyCall call;
    call.app_name = valid_utf8(sender.app_name);
    call.app_icon = valid_utf8(sender.icon);
    if (!sender.desktop_entry.empty()) call.hints.desktop_entry = valid_utf8(sender.desktop_entry);
    return call;
}

} // namespace

// Sound or badge bits alone do not show anything: for example, p = sound|badge (3) gives false.
bool presented(unsigned p) {
    return (p & (presentation::banner | presentation::list | presentation::alert)) != 0;
}

NotifyCall notification_call(const Sender& sender, const Content& content, unsigned p, std::uint32_t replaces_id) {
    NotifyCall call = from(sender);
    call.replaces_id = replaces_id;
    call.summary = valid_utf8(content.title);
    call.body = valid_utf8(content.body);
    call.actions = {std::string(press_action), "Open"};
    // Sound plays only when the content asks for it and the presentation bits allow it; otherwise
    // it is turned off outright rather than left to the service.
    if (content.sound && (p & presentation::sound))
        call.hints.sound_name = "message-new-instant";
    else
        call.hints.suppress_sound = true;
    // With p = list (8), banner is false and list is true, so the notification is kept (not
    // transient) at low urgency.
    const bool banner = (p & (presentation::banner | presentation::alert)) != 0;
    const bool list = (p & presentation::list) != 0;
    call.hints.transient = !list;
    // The service has no "list only" switch; low urgency is what keeps a
    // notification out of the banners on the desktops that honour it.
    if (!banner && list) call.hints.urgency = 0;
    return call;
}

NotifyCall prompt_call(const Sender& sender, unsigned options) {
    std::vector<std::string> kinds;
    if (options & authorization::alert) kinds.emplace_back("alerts");
    if (options & authorization::sound) kinds.emplace_back("sounds");
    if (options & authorization::badge) kinds.emplace_back("icon badges");
    std::string body;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // Three kinds give "alerts, sounds, and icon badges"; two give "alerts and sounds".
        if (i > 0) body += (i + 1 == kinds.size()) ? (kinds.size() > 2 ? ", and " : " and ") : ", ";
        body += kinds[i];
    }
    NotifyCall call = from(sender);
    call.summary = "\u201c" + call.app_name + "\u201d Would Like to Send You Notifications";
    if (!body.empty()) call.body = "Notifications may include " + body + ".";
    call.actions = {std::string(deny_action), "Don\u2019t Allow", std::string(allow_action), "Allow"};
    call.hints.urgency = 2;
    // Urgency 2 with a timeout of 0 keeps the question on screen until it is answered or
    // dismissed.
    call.expire_timeout = 0;
    return call;
}

Capabilities read_capabilities(const std::vector<std::string>& names) {
    Capabilities out;
    for (const auto& name : names) {
        if (name == "body-markup")
            out.body_markup = true;
        else if (name == "actions")
            out.actions = true;
    }
    return out;
}

std::string escape_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Only these three characters change; quotes pass through as they are.
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

NotifyCall for_service(NotifyCall call, const Capabilities& capabilities) {
    if (capabilities.body_markup) call.body = escape_markup(call.body);
    return call;
}

std::string valid_utf8(std::string_view text) {
    // Invalid sequences and NUL (which would cut the bus's string short)
    // become U+FFFD.
    glib::Chars valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    return valid.get();
}

} // namespace platform::notifications
