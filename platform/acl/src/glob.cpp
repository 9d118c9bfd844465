#include "platform/acl/glob.hpp"

#include <optional>

#include "platform/utf8.hpp"

namespace platform::acl {
namespace {

// Length of the UTF-8 character at the start of `text`, so that "?" stands
// for one character, not one byte. Ill-formed bytes count one by one.
std::size_t character_length(std::string_view text) {
    const Utf8Char c = read_utf8(text, 0);
    return c.well_formed ? c.length : 1;
}

} // namespace

Glob::Glob(std::string_view pattern) : pattern_(pattern) {
    for (char c : pattern) {
        const Kind kind = c == '*' ? Kind::any : c == '?' ? Kind::one : Kind::literal;
        if (kind == Kind::any && !tokens_.empty() && tokens_.back().kind == Kind::any) continue;
        if (kind == Kind::literal && !tokens_.empty() && tokens_.back().kind == Kind::literal) {
            tokens_.back().text += c;
            continue;
        }
        tokens_.push_back({kind, kind == Kind::literal ? std::string(1, c) : std::string()});
    }
}

bool Glob::matches(std::string_view label) const {
    // Greedy match with one back-track point: the last "*" seen. Enough for
    // glob patterns, and linear in practice for labels.
    std::size_t t = 0, at = 0;
    std::optional<std::pair<std::size_t, std::size_t>> star; // token after "*", label position
    while (true) {
        if (t < tokens_.size()) {
            const auto& token = tokens_[t];
            if (token.kind == Kind::any) {
                star = {++t, at};
                continue;
            }
            if (token.kind == Kind::one && at < label.size()) {
                at += character_length(label.substr(at));
                ++t;
                continue;
            }
            if (token.kind == Kind::literal && label.substr(at).starts_with(token.text)) {
                at += token.text.size();
                ++t;
                continue;
            }
        } else if (at == label.size()) {
            return true;
        }
        // Mismatch: let the last "*" take one more character, or fail.
        if (!star || star->second >= label.size()) return false;
        star->second += character_length(label.substr(star->second));
        t = star->first;
        at = star->second;
    }
}

} // namespace platform::acl
