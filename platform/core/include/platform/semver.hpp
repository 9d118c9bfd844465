#pragma once
// Semantic Versioning 2.0.0: strict parsing and precedence.
// Pure functions; any thread.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;   // dot-separated identifiers, empty when none
    std::vector<std::string> build; // build metadata, ignored by precedence

    static Result<Version> parse(std::string_view text);
    std::string to_string() const;

    // Precedence by the standard: build metadata does not take part.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b) { return compare(a, b); }
    // Equality by precedence; use identical() to compare build metadata too.
    friend bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }
    bool identical(const Version& other) const;

  private:
    static std::strong_ordering compare(const Version& a, const Version& b);
};

} // namespace platform
