#pragma once
// Update errors say which stage failed, so a failed pass can be told apart
// from a refused package or a failed install.

#include <expected>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::updater {

enum class Stage { settings, network, manifest, download, signature, install };

constexpr std::string_view stage_name(Stage s) {
    switch (s) {
    case Stage::settings:
        return "settings";
    case Stage::network:
        return "network";
    case Stage::manifest:
        return "manifest";
    case Stage::download:
        return "download";
    case Stage::signature:
        return "signature";
    case Stage::install:
        return "install";
    }
    return "update";
}

struct UpdateError {
    Stage stage;
    std::string message;

    std::string describe() const { return std::string(stage_name(stage)) + ": " + message; }
    friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

template <class T> using UpdateResult = Expected<T, UpdateError>;

inline std::unexpected<UpdateError> fail(Stage stage, std::string message) {
    return std::unexpected<UpdateError>(UpdateError{stage, std::move(message)});
}

} // namespace platform::updater
