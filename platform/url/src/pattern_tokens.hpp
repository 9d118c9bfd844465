#pragma once
// The URL Pattern tokenizer. Token values are views into the input.

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform::url::detail {

enum class TokenType {
    open,
    close,
    regexp,
    name,
    character,
    escaped_character,
    other_modifier,
    asterisk,
    end,
    invalid
};

struct Token {
    TokenType type;
    std::size_t index; // byte offset of the token in the input
    std::string_view value;
};

// Strict refuses what does not tokenize; lenient (for constructor strings)
// turns it into "invalid" tokens.
enum class TokenPolicy { strict, lenient };

Result<std::vector<Token>> tokenize(std::string_view input, TokenPolicy policy);

} // namespace platform::url::detail
