#pragma once
// The notification centre on Linux: notifications go to the desktop
// notification service on the session bus (org.freedesktop.Notifications);
// the user's decision is asked with a notification that carries "Allow" and
// "Don't Allow" buttons and is kept in a file of the per-application data
// directory, "notification-permission", holding the status number. Deleting
// that file makes the program ask again; set_authorization_status changes it
// as the system's settings would.
//
// Threads: any. The centre runs a thread of its own for the bus (all
// completions run there) and one for its delegate.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/notifications/centre.hpp"

namespace platform::notifications {

struct DesktopSettings {
    std::string identifier;                        // the bundle identifier
    std::string app_name;                          // the name the desktop shows
    std::optional<std::filesystem::path> data_dir; // where the decision is kept; none: memory only
    std::string bus_address;                       // empty: the session bus
    std::string icon;                              // a file:// URI or an icon-theme name; empty for none
    std::string desktop_entry;                     // the desktop entry's name without ".desktop"; empty for none
};

// A new centre. It connects on first use and again after the bus went away.
std::shared_ptr<Centre> make_desktop_centre(DesktopSettings settings);

// The process's centre for the main bundle, made on first use and kept for
// the life of the process; none when the executable runs outside a bundle
// (or the centre's threads cannot be started).
std::shared_ptr<Centre> current_centre();

// The program's picture in the bundle's Resources folder, which every
// notification names as its icon.
inline constexpr const char* bundle_icon_name = "icon.png";

// The name of the file that holds the decision, inside the data directory.
inline constexpr const char* decision_file_name = "notification-permission";

} // namespace platform::notifications
