/*
 * Compiles one URL-pattern component that may hold only fixed text and "*" wildcards, and matches
 * input against it. compile_component tokenizes strictly, PatternParser turns the tokens into a
 * part list of encoded literals and wildcards, generate_pattern_string writes that list back in
 * normal form, and the list is flattened into pieces that alternate literal and wildcard.
 * match_component then places the literals in the input from the right, so each wildcard takes
 * what a greedy regular expression would. Named groups, regular-expression groups, braces and
 * modifiers are refused with an error.
 */
#include "pattern_component.hpp"

#include <algorithm>
#include <optional>

#include "pattern_tokens.hpp"
#include "text.hpp"

namespace platform::url::detail {
namespace {

// The part list of the subset: fixed text, and full wildcards that may carry
// the component's prefix character in front (the "/" of "/*" in a path).
struct Part {
    bool wildcard = false;
    std::string value;  // fixed text
    std::string prefix; // wildcard only
};

class PatternParser {
  public:
    PatternParser(const std::vector<Token>& tokens, const Encoder& encode, ComponentOptions options)
        : tokens_(tokens), encode_(encode), options_(options) {}

    Result<std::vector<Part>> run();

  private:
    const Token* take(TokenType type) {
        if (index_ < tokens_.size() && tokens_[index_].type == type) return &tokens_[index_++];
        return nullptr;
    }
    // Encodes the fixed text gathered since the last wildcard as one literal part; nothing is
    // pushed when no text is pending, so no empty literal part is made.
    Status flush_pending() {
        if (pending_.empty()) return {};
        auto encoded = encode_(pending_);
        if (!encoded) return std::unexpected(encoded.error());
        pending_.clear();
        parts_.push_back(Part{false, std::move(*encoded), {}});
        return {};
    }

    const std::vector<Token>& tokens_;
    const Encoder& encode_;
    ComponentOptions options_;
    std::size_t index_ = 0;
    std::string pending_;
    std::vector<Part> parts_;
};

Result<std::vector<Part>> PatternParser::run() {
    while (index_ < tokens_.size()) {
        // A single character is taken first because it may be the prefix of a following "*"; if no
        // asterisk follows, it becomes fixed text below.
        const Token* character = take(TokenType::character);
        if (take(TokenType::name)) return fail("URL pattern: named groups (':name') are not supported");
        if (take(TokenType::regexp)) return fail("URL pattern: regular-expression groups ('(...)') are not supported");
        if (take(TokenType::asterisk)) {
            std::string prefix = character ? std::string(character->value) : std::string();
            if (!prefix.empty() && (options_.prefix == 0 || prefix != std::string(1, options_.prefix))) {
                pending_ += prefix;
                prefix.clear();
            }
            // The pending text is flushed before the wildcard part is pushed, so it stays ahead of
            // the wildcard in the part list.
            if (auto flushed = flush_pending(); !flushed) return std::unexpected(flushed.error());
            if (take(TokenType::other_modifier) || take(TokenType::asterisk))
                return fail("URL pattern: modifiers ('?', '+', '*') after a wildcard are not supported");
            auto encoded_prefix = encode_(prefix);
            if (!encoded_prefix) return std::unexpected(encoded_prefix.error());
            parts_.push_back(Part{true, {}, std::move(*encoded_prefix)});
            continue;
        }
        const Token* fixed = character ? character : take(TokenType::escaped_character);
        if (fixed) {
            pending_ += fixed->value;
            continue;
        }
        if (take(TokenType::open)) return fail("URL pattern: groups ('{...}') are not supported");
        if (auto flushed = flush_pending(); !flushed) return std::unexpected(flushed.error());
        // Any other token that reaches here fails with its own text, such as "}" or a "+" or "?"
        // that does not follow a wildcard.
        if (!take(TokenType::end)) {
            const auto& token = tokens_[index_];
            return fail("URL pattern: unexpected '" + std::string(token.value) + "'");
        }
    }
    return std::move(parts_);
}

// The normal form of the part list, as the standard writes it back.
std::string generate_pattern_string(const std::vector<Part>& parts, ComponentOptions options) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        if (!part.wildcard) {
            out += escape_pattern_string(part.value);
            continue;
        }
        const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
        const bool needs_grouping = part.prefix.empty() && previous && !previous->wildcard &&
                                    !previous->value.empty() && options.prefix != 0 &&
                                    previous->value.back() == options.prefix;
        if (needs_grouping) out += '{';
        out += escape_pattern_string(part.prefix);
        // A prefixless wildcard right after another wildcard is written "(.*)", since "**" would
        // read back as a modifier after a wildcard, which run() refuses.
        const bool plain = !previous || !previous->wildcard || needs_grouping || !part.prefix.empty();
        out += plain ? "*" : "(.*)";
        if (needs_grouping) out += '}';
    }
    return out;
}

bool same_text(std::string_view a, std::string_view b, bool ignore_case) {
    return ignore_case ? iequals_ascii(a, b) : a == b;
}

// The last place at or before `end - literal.size()` where `literal` occurs.
std::optional<std::size_t> last_before(std::string_view input, std::string_view literal, std::size_t end,
                                       bool ignore_case) {
    // For input "x-y-z", literal "-" and end 5, it tries starts 4, 3, … and returns 3; an empty
    // literal returns `end` itself.
    if (literal.size() > end) return std::nullopt;
    for (std::size_t at = end - literal.size() + 1; at-- > 0;)
        if (same_text(input.substr(at, literal.size()), literal, ignore_case)) return at;
    return std::nullopt;
}

} // namespace

std::string escape_pattern_string(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

Result<PatternComponent> compile_component(std::string_view pattern, const Encoder& encode, ComponentOptions options) {
    auto tokens = tokenize(pattern, TokenPolicy::strict);
    if (!tokens) return std::unexpected(tokens.error());
    auto parts = PatternParser(*tokens, encode, options).run();
    if (!parts) return std::unexpected(parts.error());

    PatternComponent component;
    component.pattern = generate_pattern_string(*parts, options);
    component.ignore_case = options.ignore_case;
    // Pieces alternate literal, wildcard, literal, …, literal (literals may be empty).
    component.pieces.push_back(PatternPiece{});
    // A wildcard's prefix is appended to the literal before it, so it is matched as fixed text and
    // kept out of the group: parts [literal "/a", wildcard prefix "/"] give pieces ["/a/",
    // wildcard, ""] with one wildcard.
    for (const Part& part : *parts) {
        if (!part.wildcard) {
            component.pieces.back().text += part.value;
            continue;
        }
        component.pieces.back().text += part.prefix;
        component.pieces.push_back(PatternPiece{true, {}});
        component.pieces.push_back(PatternPiece{});
        ++component.wildcards;
    }
    return component;
}

// Literals are placed from the right, each as late as the next one allows:
// that is where a greedy "(.*)" before it would leave it.
bool match_component(const PatternComponent& component, std::string_view input, std::vector<std::string_view>* groups) {
    const auto& pieces = component.pieces;
    const bool fold = component.ignore_case;
    if (groups) groups->clear();
    const std::string& first = pieces.front().text;
    // With no wildcard, the input must equal the single literal, and groups stays empty.
    if (component.wildcards == 0) return same_text(input, first, fold);
    // The first literal must open the input and the last must close it without overlapping; lower
    // marks where the middle literals may begin.
    if (input.size() < first.size() || !same_text(input.substr(0, first.size()), first, fold)) return false;
    const std::size_t lower = first.size();

    const std::string& last = pieces.back().text;
    if (input.size() < lower + last.size()) return false;
    std::size_t next_start = input.size() - last.size();
    if (!same_text(input.substr(next_start), last, fold)) return false;
    // groups is fully filled only when the function returns true; a false result may leave it
    // partly written.
    if (groups) groups->assign(component.wildcards, {});
    // pieces: [L0, *, L1, *, …, *, Lw]; walk the literals Lw-1 … L1.
    for (std::size_t w = component.wildcards; w >= 1; --w) {
        // literal_index is the literal just before wildcard w, counting from 1, so each step fixes
        // where wildcard w begins; the first literal needs no search because it is anchored at 0.
        const std::size_t literal_index = 2 * (w - 1);
        const std::string& literal = pieces[literal_index].text;
        std::size_t start;
        if (literal_index == 0) {
            start = 0;
        } else {
            // For pieces ["", *, "-", *, ""] and input "x-y-z", w = 2 finds "-" at 3, so group 2
            // is "z"; then w = 1 starts at 0, so group 1 is "x-y".
            auto found = last_before(input, literal, next_start, fold);
            // last_before returns the latest place, so if that lies inside the first literal, no
            // earlier place can fit either.
            if (!found || *found < lower) return false;
            start = *found;
        }
        const std::size_t group_start = start + literal.size();
        if (group_start > next_start) return false;
        if (groups) (*groups)[w - 1] = input.substr(group_start, next_start - group_start);
        next_start = start;
    }
    return true;
}

} // namespace platform::url::detail
