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

// std::expected that a caller cannot drop unread: a failure nobody looks at is
// a lost error. Callers that mean to drop one say so with a cast to void and
// the reason beside it.
template <class T, class E> class [[nodiscard]] Expected : public std::expected<T, E> {
  public:
    using std::expected<T, E>::expected;
    // What the standard's own operations (and_then, transform...) give back.
    constexpr Expected(std::expected<T, E> plain) : std::expected<T, E>(std::move(plain)) {}

    // Without it, two of them would compare through the standard's
    // value-against-expected overload, which recurses on a derived type.
    friend constexpr bool operator==(const Expected& a, const Expected& b) {
        return static_cast<const std::expected<T, E>&>(a) == static_cast<const std::expected<T, E>&>(b);
    }
};

template <class T> using Result = Expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}

} // namespace platform
