/*
 * Turns each URL part, given on its own, into the text a parsed URL would hold, by running the URL
 * parser from that part's state on a prepared record. Each canonicaliser returns an empty string
 * for empty input and a "URL pattern:" error when the parser refuses. `process_init` ties them
 * together: it fills parts from an optional base URL, then applies the parts that were given,
 * canonicalising them only for a URL input and keeping pattern text as written.
 */
#include "canonicalize.hpp"

#include "parser.hpp"
#include "pattern_component.hpp"
#include "text.hpp"

namespace platform::url::detail {
namespace {

// The starting state decides which field of the record the value is parsed into; the filled record
// is returned for the caller to read that field.
Result<UrlRecord> parse_part(std::string_view value, UrlRecord dummy, State state) {
    if (auto parsed = basic_parse(value, nullptr, dummy, state); !parsed) return std::unexpected(parsed.error());
    return dummy;
}

// "https" stands in when no protocol is known: hosts are then domains.
std::string scheme_for_host(std::string_view protocol) {
    return protocol.empty() ? "https" : std::string(protocol);
}

// "/a" is absolute for both kinds; for a pattern, "\/" and "{/" also count, but in a URL input
// they are relative.
bool is_absolute_pathname(std::string_view input, InitKind kind) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (kind == InitKind::url || input.size() < 2) return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// Removes at most one trailing `c`, so "https::" keeps one colon.
std::string strip_suffix(std::string value, char c) {
    if (!value.empty() && value.back() == c) value.pop_back();
    return value;
}
std::string strip_prefix(std::string value, char c) {
    if (!value.empty() && value.front() == c) value.erase(0, 1);
    return value;
}

using P = PatternPart;

} // namespace

Result<std::string> canonical_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    // Appending "://dummy.invalid/" makes a whole URL, so the parser validates and lowercases the
    // scheme: "HTTPS" gives "https".
    auto url = Url::parse(std::string(value) + "://dummy.invalid/");
    if (!url) return fail("URL pattern: invalid protocol '" + std::string(value) + "'");
    return std::string(url->scheme());
}

Result<std::string> canonical_username(std::string_view value) {
    std::string out;
    // Percent-encoding with the userinfo set cannot fail.
    append_encoded(out, value, userinfo_set);
    return out;
}

Result<std::string> canonical_password(std::string_view value) {
    return canonical_username(value);
}

Result<std::string> canonical_hostname(std::string_view value, std::string_view protocol) {
    if (value.empty()) return std::string();
    UrlRecord dummy;
    // The scheme decides the host rules: a special one parses a domain or IP, a non-special one an
    // opaque host.
    dummy.scheme = scheme_for_host(protocol);
    auto url = parse_part(value, std::move(dummy), State::hostname);
    if (!url) return fail("URL pattern: invalid hostname '" + std::string(value) + "': " + url.error().message);
    return std::move(url->host);
}

Result<std::string> canonical_ipv6_hostname(std::string_view value) {
    std::string out;
    for (char c : value) {
        // Only the characters are checked, not the address structure; "[FE80::1]" becomes
        // "[fe80::1]".
        if (!is_hex(c) && c != '[' && c != ']' && c != ':')
            return fail("URL pattern: invalid IPv6 hostname '" + std::string(value) + "'");
        out += to_lower(c);
    }
    return out;
}

Result<std::string> canonical_port(std::string_view value, std::string_view protocol) {
    if (value.empty()) return std::string();
    UrlRecord dummy;
    dummy.scheme = std::string(protocol);
    auto url = parse_part(value, std::move(dummy), State::port);
    if (!url) return fail("URL pattern: invalid port '" + std::string(value) + "'");
    // The parser drops the scheme's default port, so "443" with "https" gives "" while "8080"
    // stays "8080".
    return url->port ? std::to_string(*url->port) : std::string();
}

Result<std::string> canonical_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    if (value.front() == '/') {
        auto url = parse_part(value, UrlRecord{}, State::path_start);
        if (!url) return fail("URL pattern: invalid pathname '" + std::string(value) + "'");
        return std::move(url->path);
    }
    // A relative path is parsed behind a marker ("/-") so that its first
    // segment stays. A ".." that removes that segment would take away text in
    // front of the piece, which it does not have; a second marker tells such
    // a climb from a later segment that merely begins with the first one.
    std::string canonical;
    // Example: "a/./b" becomes "/-a/b", which gives "a/b". "a/../b" becomes "/b", which loses "/-"
    // and fails. "-x/../-y" becomes "/-y" and passes under "/-", but under "/_" it gives "/-y",
    // which lacks "/_" and fails.
    for (std::string_view marker : {"/-", "/_"}) {
        auto url = parse_part(std::string(marker) + std::string(value), UrlRecord{}, State::path_start);
        if (!url) return fail("URL pattern: invalid pathname '" + std::string(value) + "'");
        if (!url->path.starts_with(marker))
            return fail("URL pattern: the pathname piece '" + std::string(value) + "' climbs above where it starts");
        canonical = url->path.substr(marker.size());
    }
    // Only pieces that survive both markers get here; the second pass's remainder is returned.
    return canonical;
}

Result<std::string> canonical_opaque_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    UrlRecord dummy;
    // With the opaque-path flag set, the parser keeps the value as one opaque path instead of
    // splitting it into segments.
    dummy.opaque_path = true;
    auto url = parse_part(value, std::move(dummy), State::opaque_path);
    if (!url) return fail("URL pattern: invalid pathname '" + std::string(value) + "'");
    return std::move(url->path);
}

Result<std::string> canonical_search(std::string_view value) {
    if (value.empty()) return std::string();
    UrlRecord dummy;
    // The query must already be engaged before the query state appends to it; the result's query
    // is dereferenced unchecked below.
    dummy.query = std::string();
    auto url = parse_part(value, std::move(dummy), State::query);
    if (!url) return fail("URL pattern: invalid search '" + std::string(value) + "'");
    return std::move(*url->query);
}

Result<std::string> canonical_hash(std::string_view value) {
    if (value.empty()) return std::string();
    UrlRecord dummy;
    dummy.fragment = std::string();
    auto url = parse_part(value, std::move(dummy), State::fragment);
    if (!url) return fail("URL pattern: invalid hash '" + std::string(value) + "'");
    return std::move(*url->fragment);
}

// Base parts are filled first, then the given parts overwrite them. The protocol is set before
// hostname, port and pathname because those are canonicalised against it.
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitKind kind, UrlPatternInit result) {
    const bool url_kind = kind == InitKind::url;
    auto given = [&](P p) { return init[p].has_value(); };
    auto any_given = [&](std::initializer_list<P> ps) {
        for (P p : ps)
            if (given(p)) return true;
        return false;
    };
    // Each process step keeps a pattern's text and canonicalises a URL's.
    auto protocol_of = [&](std::string value) -> Result<std::string> {
        value = strip_suffix(std::move(value), ':');
        return url_kind ? canonical_protocol(value) : Result<std::string>(std::move(value));
    };
    auto keep_or = [&](std::string value, auto canonical) -> Result<std::string> {
        return url_kind ? canonical(value) : Result<std::string>(std::move(value));
    };
    auto pathname_of = [&](std::string value, const std::string& protocol) -> Result<std::string> {
        // URL paths choose the encoder by scheme: an empty or special scheme uses a list path,
        // anything else an opaque path.
        if (!url_kind) return value;
        if (protocol.empty() || is_special_scheme(protocol)) return canonical_pathname(value);
        return canonical_opaque_pathname(value);
    };
    auto set = [&](P p, Result<std::string> value) -> Status {
        if (!value) return std::unexpected(value.error());
        result[p] = std::move(*value);
        return {};
    };
// Returns the error of a failed `set` at once, leaving the caller's `result` untouched.
#define KELMORA_TRY(expr)                                                                                              \
    if (auto status_ = (expr); !status_) return std::unexpected(status_.error())

    std::optional<Url> base;
    if (init.base_url) {
        auto parsed = Url::parse(*init.base_url);
        if (!parsed) return fail("URL pattern: invalid base URL '" + *init.base_url + "'");
        base = std::move(*parsed);
        const auto& b = *base;
        // A pattern takes the base's parts as literal text.
        auto from_base = [&](std::string value, auto canonical) -> Result<std::string> {
            return url_kind ? canonical(value) : Result<std::string>(escape_pattern_string(value));
        };
        // A base part is inherited only when no part before it is given. With only a hostname
        // given, the base's protocol is kept, but its port, path, search and hash are not, and
        // those keep `result`'s starting values.
        if (!given(P::protocol)) KELMORA_TRY(set(P::protocol, from_base(std::string(b.scheme()), canonical_protocol)));
        const std::string base_protocol = result[P::protocol].value_or("");
        // Username and password come from the base only for URL inputs; a pattern leaves them at
        // their starting values.
        if (url_kind && !any_given({P::protocol, P::hostname, P::port, P::username}))
            KELMORA_TRY(set(P::username, canonical_username(b.username())));
        if (url_kind && !any_given({P::protocol, P::hostname, P::port, P::username, P::password}))
            KELMORA_TRY(set(P::password, canonical_password(b.password())));
        if (!any_given({P::protocol, P::hostname}))
            KELMORA_TRY(set(P::hostname, from_base(std::string(b.host()), [&](std::string_view v) {
                                return canonical_hostname(v, base_protocol);
                            })));
        if (!any_given({P::protocol, P::hostname, P::port}))
            result[P::port] = b.port() ? std::to_string(*b.port()) : std::string();
        if (!any_given({P::protocol, P::hostname, P::port, P::pathname}))
            KELMORA_TRY(set(P::pathname, url_kind ? pathname_of(std::string(b.path()), base_protocol)
                                                  : Result<std::string>(escape_pattern_string(b.path()))));
        if (!any_given({P::protocol, P::hostname, P::port, P::pathname, P::search}))
            KELMORA_TRY(set(P::search, from_base(std::string(b.query().value_or("")), canonical_search)));
        if (!any_given({P::protocol, P::hostname, P::port, P::pathname, P::search, P::hash}))
            KELMORA_TRY(set(P::hash, from_base(std::string(b.fragment().value_or("")), canonical_hash)));
    }
    if (given(P::protocol)) KELMORA_TRY(set(P::protocol, protocol_of(*init[P::protocol])));
    if (given(P::username)) KELMORA_TRY(set(P::username, keep_or(*init[P::username], canonical_username)));
    if (given(P::password)) KELMORA_TRY(set(P::password, keep_or(*init[P::password], canonical_password)));
    // Read after the given protocol is applied, so the given hostname and port use it, or the
    // base's protocol when none is given.
    const std::string protocol = result[P::protocol].value_or("");
    if (given(P::hostname))
        KELMORA_TRY(set(P::hostname, url_kind ? canonical_hostname(*init[P::hostname], protocol)
                                              : Result<std::string>(*init[P::hostname])));
    if (given(P::port))
        KELMORA_TRY(
            set(P::port, url_kind ? canonical_port(*init[P::port], protocol) : Result<std::string>(*init[P::port])));
    if (given(P::pathname)) {
        std::string pathname = *init[P::pathname];
        // Example: with base path "/a/b", pathname "c" becomes "/a/c". A base path without "/"
        // leaves the pathname unchanged. For a pattern, the base path is escaped first so its
        // characters stay literal.
        if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, kind)) {
            // A relative path continues the base's directory.
            std::string base_path(base->path());
            if (!url_kind) base_path = escape_pattern_string(base_path);
            if (auto slash = base_path.rfind('/'); slash != std::string::npos)
                pathname = base_path.substr(0, slash + 1) + pathname;
        }
        KELMORA_TRY(set(P::pathname, pathname_of(std::move(pathname), protocol)));
    }
    // One leading "?" or "#" is removed before the value is kept or canonicalised: "?q=1" becomes
    // "q=1".
    if (given(P::search)) KELMORA_TRY(set(P::search, keep_or(strip_prefix(*init[P::search], '?'), canonical_search)));
    if (given(P::hash)) KELMORA_TRY(set(P::hash, keep_or(strip_prefix(*init[P::hash], '#'), canonical_hash)));
#undef KELMORA_TRY
    return result;
}

} // namespace platform::url::detail
