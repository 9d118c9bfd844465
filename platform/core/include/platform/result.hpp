#pragma once
// Errors travel as values. Every module boundary returns Result<T>; no C++
// exception crosses a module or a C callback.

#include <expected>
#include <string>
#include <utility>

namespace platform {

struct Error {
    std::string message;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T> using Result = std::expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}

} // namespace platform
