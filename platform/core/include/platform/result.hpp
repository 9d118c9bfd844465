#pragma once
// Errors travel as values. Every module boundary returns Result<T>; no C++
// exception crosses a module or a C callback.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace platform {

struct Error {
    std::string message;

    friend bool operator==(const Error&, const Error&) = default;
};

namespace detail {
template <class> inline constexpr bool is_unexpected = false;
template <class G> inline constexpr bool is_unexpected<std::unexpected<G>> = true;
} // namespace detail

// std::expected that a caller cannot drop unread: a failure nobody looks at is
// a lost error. Callers that mean to drop one say so with a cast to void and
// the reason beside it.
template <class T, class E> class [[nodiscard]] Expected : public std::expected<T, E> {
    using Base = std::expected<T, E>;

  public:
    using Base::Base;
    // What the standard's own operations (and_then, transform...) give back.
    constexpr Expected(Base plain) : Base(std::move(plain)) {}

    // The standard's comparisons are unconstrained: with a derived type on one
    // side they tie or recurse. These match exactly, so they are chosen.
    friend constexpr bool operator==(const Expected& a, const Expected& b) {
        return static_cast<const Base&>(a) == static_cast<const Base&>(b);
    }
    template <class G> friend constexpr bool operator==(const Expected& a, const std::unexpected<G>& e) {
        return !a.has_value() && a.error() == e.error();
    }
    template <class U>
    requires(!std::is_void_v<T> && !std::is_base_of_v<Base, U> && !detail::is_unexpected<U>) friend constexpr bool
    operator==(const Expected& a, const U& value) {
        return a.has_value() && *a == value;
    }
};

template <class T> using Result = Expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}

} // namespace platform
