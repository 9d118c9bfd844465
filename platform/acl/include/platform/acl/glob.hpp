#pragma once
// Label patterns of the access list: "*" stands for any run of characters,
// "?" for exactly one, every other character for itself. A pattern matches
// a whole label, letter case significant. Immutable; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace platform::acl {

class Glob {
  public:
    explicit Glob(std::string_view pattern);

    bool matches(std::string_view label) const;
    const std::string& pattern() const { return pattern_; }

  private:
    enum class Kind { literal, one, any };
    struct Token {
        Kind kind;
        std::string text; // literal only
    };
    std::string pattern_;
    std::vector<Token> tokens_; // compiled once; runs of "*" collapsed
};

} // namespace platform::acl
