#pragma once
// The notification records shared across the program: one notification to
// show, one the user pressed, and the permission with its three words.
// Plain values; they move between threads and are never shared.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace notify {

struct Notice {
    std::string id;
    std::string title;
    std::string body;
    std::optional<std::string> href; // a same-site path

    friend bool operator==(const Notice&, const Notice&) = default;
};

struct Pressed {
    std::string id;
    std::optional<std::string> href;

    friend bool operator==(const Pressed&, const Pressed&) = default;
};

enum class Permission : std::uint8_t { Granted, Denied, Default };

// The only form in which a permission leaves the program.
constexpr std::string_view word(Permission p) {
    switch (p) {
    case Permission::Granted:
        return "granted";
    case Permission::Denied:
        return "denied";
    case Permission::Default:
        return "default";
    }
    return "default";
}

} // namespace notify
