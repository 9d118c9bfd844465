/*
 * Compiles URL patterns and matches URLs against them. ConstructorParser first cuts a pattern
 * string into the eight parts. It does this with a state machine over lenient tokens that rewinds
 * and reparses whenever a later separator shows what an earlier span was. The resulting
 * UrlPatternInit goes through process_init, missing parts become "*", and each part is compiled
 * with its own canonicalising encoder into components_, indexed by PatternPart. matches and exec
 * give a URL's parts, in that same order, to match_component, and exec also collects each part's
 * groups.
 */
#include "platform/url_pattern.hpp"

#include <charconv>

#include "canonicalize.hpp"
#include "parser.hpp"
#include "pattern_component.hpp"
#include "pattern_tokens.hpp"
#include "text.hpp"

namespace platform::url {

using detail::ComponentOptions;
using detail::Token;
using detail::TokenType;
using P = PatternPart;

namespace {

constexpr std::string_view special_schemes[] = {"ftp", "file", "http", "https", "ws", "wss"};

// The test is whether the compiled protocol pattern matches any special scheme name. A wildcard
// protocol "*" therefore counts as special.
bool matches_special_scheme(const detail::PatternComponent& protocol) {
    for (auto scheme : special_schemes)
        if (detail::match_component(protocol, scheme)) return true;
    return false;
}

// The constructor-string parser: walks the lenient tokens and cuts the
// string into components where their separators stand.
class ConstructorParser {
  public:
    explicit ConstructorParser(std::string_view input) : input_(input) {}
    Result<UrlPatternInit> run();

  private:
    enum class S { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };
    static std::optional<P> part_of(S s) {
        switch (s) {
        case S::protocol:
            return P::protocol;
        case S::username:
            return P::username;
        case S::password:
            return P::password;
        case S::hostname:
            return P::hostname;
        case S::port:
            return P::port;
        case S::pathname:
            return P::pathname;
        case S::search:
            return P::search;
        case S::hash:
            return P::hash;
        default:
            return std::nullopt;
        }
    }
    static bool in(S s, std::initializer_list<S> set) {
        for (S x : set)
            if (s == x) return true;
        return false;
    }

    // Any index past the end returns the last token, which is the end token. This lets lookahead
    // such as index_ + 2 run past the end without a bounds check.
    const Token& safe_token(std::size_t i) const { return i < tokens_.size() ? tokens_[i] : tokens_.back(); }
    bool is_char(std::size_t i, char c) const {
        const Token& t = safe_token(i);
        return t.value.size() == 1 && t.value[0] == c &&
               (t.type == TokenType::character || t.type == TokenType::escaped_character ||
                t.type == TokenType::invalid);
    }
    // A '?' is a search prefix when it is a plain character token. A '?' token of another type is
    // also a search prefix, unless it follows a name, regexp, group close or asterisk, where it
    // would act as a modifier.
    bool is_search_prefix() const {
        if (is_char(index_, '?')) return true;
        if (tokens_[index_].value != "?") return false;
        if (index_ == 0) return true;
        const auto previous = safe_token(index_ - 1).type;
        return previous != TokenType::name && previous != TokenType::regexp && previous != TokenType::close &&
               previous != TokenType::asterisk;
    }
    // The text runs from the start of the component's first token up to the start of the current
    // token. Separators skipped by change_state are therefore not part of it.
    std::string component_string() const {
        const std::size_t start = safe_token(component_start_).index;
        return std::string(input_.substr(start, tokens_[index_].index - start));
    }
    // Setting increment_ to 0 keeps the loop's index_ += increment_ from moving, so the next pass
    // rescans from the component's first token.
    void rewind() {
        index_ = component_start_;
        increment_ = 0;
    }
    void rewind_to(S state) {
        rewind();
        state_ = state;
    }
    void change_state(S next, std::size_t skip);
    Status find_special_protocol();

    std::string_view input_;
    std::vector<Token> tokens_;
    UrlPatternInit result_;
    S state_ = S::init;
    std::size_t index_ = 0, component_start_ = 0, increment_ = 1, group_depth_ = 0, ipv6_depth_ = 0;
    bool special_protocol_ = false;
};

void ConstructorParser::change_state(S next, std::size_t skip) {
    if (auto part = part_of(state_)) result_[*part] = component_string();
    // Leaving init or entering done fills nothing, so a pattern that ends in its hostname keeps
    // pathname, search and hash missing.
    if (state_ != S::init && next != S::done) {
        using enum S;
        if (in(state_, {protocol, authority, username, password}) && in(next, {port, pathname, search, hash}) &&
            !result_[P::hostname])
            result_[P::hostname] = "";
        if (in(state_, {protocol, authority, username, password, hostname, port}) && in(next, {search, hash}) &&
            !result_[P::pathname])
            result_[P::pathname] = special_protocol_ ? "/" : "";
        if (in(state_, {protocol, authority, username, password, hostname, port, pathname}) && next == hash &&
            !result_[P::search])
            result_[P::search] = "";
    }
    state_ = next;
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
}

Status ConstructorParser::find_special_protocol() {
    // The protocol text is compiled as a pattern, so a protocol such as "http*" can also make the
    // protocol special.
    auto protocol = detail::compile_component(component_string(), detail::canonical_protocol, detail::default_options);
    if (!protocol) return std::unexpected(protocol.error());
    special_protocol_ = matches_special_scheme(*protocol);
    return {};
}

Result<UrlPatternInit> ConstructorParser::run() {
    auto tokens = detail::tokenize(input_, detail::TokenPolicy::lenient);
    if (!tokens) return std::unexpected(tokens.error());
    tokens_ = std::move(*tokens);
    using enum S;
    while (index_ < tokens_.size()) {
        // Each pass steps one token, unless rewind or change_state set increment_ to 0.
        increment_ = 1;
        const Token& token = tokens_[index_];
        if (token.type == TokenType::end) {
            // A ':' was never seen, so the string has no protocol. The parser goes back to the
            // start and reads the whole input as a hash, a search or a pathname, chosen by its
            // first token: "#x" becomes a hash and "?q" becomes a search; anything else becomes a
            // pathname.
            if (state_ == init) {
                rewind();
                if (is_char(index_, '#'))
                    change_state(hash, 1);
                else if (is_search_prefix())
                    change_state(search, 1);
                else
                    change_state(pathname, 0);
                index_ += increment_;
                continue;
            }
            // The authority held no '@', '/', search prefix or '#', so the parser rereads it from
            // its start as a hostname and finishes there.
            if (state_ == authority) {
                rewind_to(hostname);
                index_ += increment_;
                continue;
            }
            change_state(done, 0);
            break;
        }
        // Tokens inside a group, up to its close token, are passed over, so separators within a
        // group never split a component.
        if (token.type == TokenType::open) {
            ++group_depth_;
            index_ += increment_;
            continue;
        }
        if (group_depth_ > 0) {
            if (token.type == TokenType::close) {
                --group_depth_;
            } else {
                index_ += increment_;
                continue;
            }
        }
        switch (state_) {
        case init:
            // A ':' outside a group means the text before it is a protocol, so the parser rereads
            // from the start in the protocol state.
            if (is_char(index_, ':')) rewind_to(protocol);
            break;
        case protocol:
            if (is_char(index_, ':')) {
                if (auto found = find_special_protocol(); !found) return std::unexpected(found.error());
                S next = pathname;
                std::size_t skip = 1;
                // "://" leads to the authority, skipping all three tokens. A special protocol with
                // no slashes also goes there, skipping only ':', so "https:a.test" still has a
                // host. Otherwise "data:x" goes straight to the pathname.
                if (is_char(index_ + 1, '/') && is_char(index_ + 2, '/')) {
                    next = authority;
                    skip = 3;
                } else if (special_protocol_) {
                    next = authority;
                }
                change_state(next, skip);
            }
            break;
        case authority:
            // '@' shows that the authority starts with userinfo, so the parser rereads it as a
            // username. A separator seen first means there is no userinfo, so it rereads the
            // authority as a hostname.
            if (is_char(index_, '@'))
                rewind_to(username);
            else if (is_char(index_, '/') || is_search_prefix() || is_char(index_, '#'))
                rewind_to(hostname);
            break;
        case username:
            if (is_char(index_, ':'))
                change_state(password, 1);
            else if (is_char(index_, '@'))
                change_state(hostname, 1);
            break;
        case password:
            if (is_char(index_, '@')) change_state(hostname, 1);
            break;
        case hostname:
            // The bracket depth keeps the colons in "[::1]" from being read as the port separator.
            if (is_char(index_, '['))
                ++ipv6_depth_;
            else if (is_char(index_, ']'))
                --ipv6_depth_;
            else if (is_char(index_, ':') && ipv6_depth_ == 0)
                change_state(port, 1);
            else if (is_char(index_, '/'))
                change_state(pathname, 0);
            else if (is_search_prefix())
                change_state(search, 1);
            else if (is_char(index_, '#'))
                change_state(hash, 1);
            break;
        case port:
            if (is_char(index_, '/'))
                change_state(pathname, 0);
            else if (is_search_prefix())
                change_state(search, 1);
            else if (is_char(index_, '#'))
                change_state(hash, 1);
            break;
        case pathname:
            if (is_search_prefix())
                change_state(search, 1);
            else if (is_char(index_, '#'))
                change_state(hash, 1);
            break;
        case search:
            if (is_char(index_, '#')) change_state(hash, 1);
            break;
        case hash:
        case done:
            break;
        }
        index_ += increment_;
    }
    // A pattern that names a host but no port gets an empty port, not the "*" that compile would
    // give a missing part.
    if (result_[P::hostname] && !result_[P::port]) result_[P::port] = "";
    return std::move(result_);
}

bool is_ipv6_pattern(std::string_view hostname) {
    if (hostname.size() < 2) return false;
    // A hostname is treated as IPv6 when it starts with '[', or with '{' or '\' directly followed
    // by '['.
    return hostname[0] == '[' || ((hostname[0] == '{' || hostname[0] == '\\') && hostname[1] == '[');
}

// A protocol pattern that is plain text names its scheme; hosts then follow it.
std::string literal_scheme(std::string_view protocol) {
    // Any character other than alphanumerics, '+', '-' and '.' makes the result empty. For
    // example, "http*" gives "", so canonical_hostname then receives no scheme.
    for (char c : protocol)
        if (!detail::is_alnum(c) && c != '+' && c != '-' && c != '.') return {};
    return detail::lower_ascii(protocol);
}

std::array<std::string, pattern_part_count> values_of(const Url& url) {
    // The order follows PatternPart, which is also the index of components_. An absent port, query
    // or fragment becomes "".
    return {std::string(url.scheme()),
            std::string(url.username()),
            std::string(url.password()),
            std::string(url.host()),
            url.port() ? std::to_string(*url.port()) : std::string(),
            std::string(url.path()),
            std::string(url.query().value_or("")),
            std::string(url.fragment().value_or(""))};
}

} // namespace

Result<UrlPatternInit> parse_constructor_string(std::string_view pattern) {
    return ConstructorParser(pattern).run();
}

UrlPatternInit with_shell_defaults(UrlPatternInit init) {
    for (P part : {P::search, P::hash})
        if (!init[part] || init[part]->empty()) init[part] = "*";
    auto& path = init[P::pathname];
    if (!path || path->empty() || *path == "/") path = "*";
    return init;
}

Result<UrlPattern> UrlPattern::compile(std::string_view pattern, std::optional<std::string_view> base_url,
                                       UrlPatternOptions options) {
    auto init = parse_constructor_string(pattern);
    if (!init) return std::unexpected(init.error());
    // A string with no protocol can only be completed from a base URL. The base is stored in the
    // init, and process_init reads it there.
    if (!base_url && !(*init)[P::protocol])
        return fail("URL pattern: '" + std::string(pattern) + "' is relative and no base URL was given");
    if (base_url) init->base_url = std::string(*base_url);
    return compile(*init, options);
}

Result<UrlPattern> UrlPattern::compile_remote(std::string_view pattern) {
    auto init = parse_constructor_string(pattern);
    if (!init) return std::unexpected(init.error());
    // compile_remote never takes a base, so a pattern that names no protocol is refused here.
    if (!(*init)[P::protocol]) return fail("URL pattern: '" + std::string(pattern) + "' names no protocol");
    return compile(with_shell_defaults(std::move(*init)));
}

Result<UrlPattern> UrlPattern::compile(const UrlPatternInit& init, UrlPatternOptions options) {
    auto processed = detail::process_init(init, detail::InitKind::pattern, UrlPatternInit{});
    if (!processed) return std::unexpected(processed.error());
    UrlPatternInit& parts = *processed;
    for (auto& part : parts.parts)
        if (!part) part = "*";
    const std::string& protocol_text = *parts[P::protocol];
    // A port equal to the literal protocol's default is cleared. For example, "https" with "443"
    // becomes "", which matches the empty port text that matches uses when a URL's port() is
    // empty.
    if (auto port = default_port(protocol_text); port && *parts[P::port] == std::to_string(*port)) parts[P::port] = "";

    auto with_case = [&](ComponentOptions o) {
        o.ignore_case = options.ignore_case;
        return o;
    };
    const ComponentOptions plain = with_case(detail::default_options);
    const std::string scheme = literal_scheme(protocol_text);

    UrlPattern pattern;
    auto compile_part = [&](P part, const detail::Encoder& encode, ComponentOptions o) -> Status {
        auto component = detail::compile_component(*parts[part], encode, o);
        if (!component) return std::unexpected(component.error());
        pattern.components_[static_cast<std::size_t>(part)] = std::move(*component);
        return {};
    };
    // The hostname encoder is chosen from the raw hostname text. Non-IPv6 hosts are canonicalised
    // together with the literal scheme.
    const detail::Encoder hostname_encoder =
        is_ipv6_pattern(*parts[P::hostname])
            ? detail::Encoder(detail::canonical_ipv6_hostname)
            : detail::Encoder([scheme](std::string_view v) { return detail::canonical_hostname(v, scheme); });
    const detail::Encoder port_encoder = [](std::string_view v) { return detail::canonical_port(v); };
    // The protocol is compiled first, because the choice of pathname encoder depends on it. Every
    // compile_part runs only while the status holds, so the first error is the one returned.
    Status status = compile_part(P::protocol, detail::canonical_protocol, plain);
    if (status) status = compile_part(P::username, detail::canonical_username, plain);
    if (status) status = compile_part(P::password, detail::canonical_password, plain);
    if (status) status = compile_part(P::hostname, hostname_encoder, with_case(detail::hostname_options));
    if (status) status = compile_part(P::port, port_encoder, plain);
    if (status) {
        // A protocol that can match a special scheme gets hierarchical pathname canonicalisation;
        // "data" gets the opaque-path encoder instead.
        if (matches_special_scheme(pattern.components_[static_cast<std::size_t>(P::protocol)]))
            status = compile_part(P::pathname, detail::canonical_pathname, with_case(detail::pathname_options));
        else
            status = compile_part(P::pathname, detail::canonical_opaque_pathname, plain);
    }
    if (status) status = compile_part(P::search, detail::canonical_search, plain);
    if (status) status = compile_part(P::hash, detail::canonical_hash, plain);
    if (!status) return std::unexpected(status.error());
    return pattern;
}

bool UrlPattern::matches(const Url& url) const {
    // Eight bytes hold the largest 16-bit port, "65535", with room to spare.
    char port_text[8];
    std::string_view port;
    if (url.port()) {
        auto [end, ec] = std::to_chars(port_text, port_text + sizeof port_text, *url.port());
        port = std::string_view(port_text, static_cast<std::size_t>(end - port_text));
    }
    // These values must stay in PatternPart order, because components_[i] is matched against
    // values[i].
    const std::string_view values[pattern_part_count] = {
        url.scheme(), url.username(), url.password(),           url.host(),
        port,         url.path(),     url.query().value_or(""), url.fragment().value_or("")};
    for (std::size_t i = 0; i < pattern_part_count; ++i)
        if (!detail::match_component(components_[i], values[i])) return false;
    return true;
}

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
    return exec_values(values_of(url));
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
    // Every part starts as "", so the parts the input leaves out are matched as empty text rather
    // than treated as missing.
    UrlPatternInit start;
    for (auto& part : start.parts)
        part = "";
    auto processed = detail::process_init(input, detail::InitKind::url, std::move(start));
    // An input that process_init refuses gives no match rather than an error.
    if (!processed) return std::nullopt;
    std::array<std::string, pattern_part_count> values;
    for (std::size_t i = 0; i < pattern_part_count; ++i)
        values[i] = processed->parts[i].value_or("");
    return exec_values(values);
}

std::optional<UrlPatternResult>
UrlPattern::exec_values(const std::array<std::string, pattern_part_count>& values) const {
    UrlPatternResult result;
    // groups is given to every part's match. Each part's groups are named by position, starting at
    // "0", and the first part that fails to match ends the whole call with no result.
    std::vector<std::string_view> groups;
    for (std::size_t i = 0; i < pattern_part_count; ++i) {
        if (!detail::match_component(components_[i], values[i], &groups)) return std::nullopt;
        result[i].input = values[i];
        for (std::size_t g = 0; g < groups.size(); ++g)
            result[i].groups.emplace_back(std::to_string(g), groups[g]);
    }
    return result;
}

} // namespace platform::url
