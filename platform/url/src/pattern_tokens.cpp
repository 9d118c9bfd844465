/*
 * Splits a URL-pattern string into tokens whose values are views into the input. The Tokenizer
 * reads one code point at a time: index_ is where the current token starts and next_ is just past
 * the last code point read, and each add pushes a token and moves index_ on. Names and
 * parenthesised groups are scanned by loops of their own. On a problem, the strict policy returns
 * an error, while the lenient one emits an invalid token and carries on. Every list it returns
 * ends with an end token whose value is empty, placed at the input's length.
 */
#include "pattern_tokens.hpp"

#include "text.hpp"

namespace platform::url::detail {
namespace {

// Name characters: identifier characters, "$" and "_". Outside ASCII every
// code point is taken as one; names are refused later in any case, so this
// only decides how far an unsupported name reaches.
bool is_name_code_point(char32_t cp, bool first) {
    if (cp == '$' || cp == '_') return true;
    // Digits count only after the first name character, so ":1a" has no name.
    if (cp < 0x80) return is_alpha(static_cast<char>(cp)) || (!first && is_digit(static_cast<char>(cp)));
    return true;
}

class Tokenizer {
  public:
    Tokenizer(std::string_view input, TokenPolicy policy) : input_(input), policy_(policy) {}

    Result<std::vector<Token>> run();

  private:
    // Reads the code point at `at`; sets next_ past it. Ill-formed bytes are
    // taken one at a time, each a U+FFFD and a token of its own.
    char32_t code_point_at(std::size_t at) {
        const Utf8Char c = read_utf8(input_, at);
        next_ = at + (c.well_formed ? c.length : 1);
        return c.code_point;
    }
    // The token's index is where the token began (index_), while its value may be a narrower
    // slice, such as a name without its ":" or a group without its parentheses.
    void add(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
        tokens_.push_back(Token{type, index_, input_.substr(value_position, value_length)});
        index_ = next_position;
    }
    void add(TokenType type, std::size_t next_position, std::size_t value_position) {
        add(type, next_position, value_position, next_position - value_position);
    }
    void add(TokenType type) { add(type, next_, index_); }
    // In lenient mode the invalid token spans from value_position to next_position, and scanning
    // resumes at next_position. regexp passes the place after "(", so only the "(" becomes invalid
    // and the group's content is tokenized again.
    Status error(std::size_t next_position, std::size_t value_position, const char* what) {
        if (policy_ == TokenPolicy::strict) return fail(std::string("URL pattern: ") + what);
        add(TokenType::invalid, next_position, value_position);
        return {};
    }
    Status regexp();

    std::string_view input_;
    TokenPolicy policy_;
    std::vector<Token> tokens_;
    std::size_t index_ = 0;
    std::size_t next_ = 0;
};

Status Tokenizer::regexp() {
    // depth counts the open parentheses, starting at 1 for the "(" already read; start is the
    // first byte inside the group.
    std::size_t depth = 1, position = next_;
    const std::size_t start = position;
    const char* problem = nullptr;
    while (position < input_.size()) {
        const char32_t cp = code_point_at(position);
        if (cp >= 0x80)
            problem = "a group holds a non-ASCII character";
        else if (position == start && cp == '?')
            problem = "a group starts with '?'";
        else if (cp == '\\') {
            // A backslash skips the escaped code point, so an escaped ")" or "(" leaves depth
            // unchanged.
            if (position == input_.size() - 1)
                problem = "a group ends in '\\'";
            else if (code_point_at(next_) >= 0x80)
                problem = "a group holds a non-ASCII character";
            else {
                position = next_;
                continue;
            }
        } else if (cp == ')') {
            if (--depth == 0) {
                position = next_;
                break;
            }
        } else if (cp == '(') {
            ++depth;
            // A nested "(" must be followed by "?"; resetting next_ to after means the "?" is only
            // peeked at, and it is then read as ordinary group content.
            if (position == input_.size() - 1)
                problem = "a group is not closed";
            else {
                const std::size_t after = next_;
                if (code_point_at(after) != '?')
                    problem = "a nested group is not a non-capturing one";
                else
                    next_ = after;
            }
        }
        if (problem) break;
        position = next_;
    }
    if (!problem && depth != 0) problem = "a group is not closed";
    // position is past the closing ")", so position - start - 1 is the content length: "()" gives
    // 2 - 1 - 1 = 0.
    if (!problem && position - start - 1 == 0) problem = "a group is empty";
    if (problem) return error(start, index_, problem);
    // The value leaves out both parentheses, and index_ moves past the ")".
    add(TokenType::regexp, position, start, position - start - 1);
    return {};
}

Result<std::vector<Token>> Tokenizer::run() {
    while (index_ < input_.size()) {
        const char32_t cp = code_point_at(index_);
        Status status;
        if (cp == '*')
            add(TokenType::asterisk);
        else if (cp == '+' || cp == '?')
            add(TokenType::other_modifier);
        else if (cp == '\\') {
            if (index_ == input_.size() - 1)
                status = error(next_, index_, "the pattern ends in '\\'");
            else {
                // The escaped_character token keeps the backslash's index, but its value is only
                // the escaped code point.
                const std::size_t escaped = next_;
                code_point_at(escaped);
                add(TokenType::escaped_character, next_, escaped);
            }
        } else if (cp == '{')
            add(TokenType::open);
        else if (cp == '}')
            add(TokenType::close);
        else if (cp == ':') {
            std::size_t position = next_;
            const std::size_t start = position;
            while (position < input_.size()) {
                const char32_t c = code_point_at(position);
                if (!is_name_code_point(c, position == start)) break;
                position = next_;
            }
            // position <= start means no name character followed the ":", so in lenient mode the
            // invalid token is the ":" alone.
            if (position <= start)
                status = error(start, index_, "':' is not followed by a name");
            else
                add(TokenType::name, position, start);
        } else if (cp == '(')
            status = regexp();
        else
            add(TokenType::character);
        // Only strict mode returns here; lenient errors have already become invalid tokens.
        if (!status) return std::unexpected(status.error());
    }
    add(TokenType::end, index_, index_);
    return std::move(tokens_);
}

} // namespace

Result<std::vector<Token>> tokenize(std::string_view input, TokenPolicy policy) {
    return Tokenizer(input, policy).run();
}

} // namespace platform::url::detail
