#pragma once
// URLs as browsers parse them (the WHATWG URL Standard): special schemes
// (http, https, ws, wss, ftp, file) with host parsing, IDNA through libidn2,
// IPv4 in its legacy forms and IPv6; non-special and opaque URLs; the href
// serialisation and the origin.
//
// Threads: any. A Url is an immutable value; parsing keeps no shared state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::url {

enum class HostKind {
    none,   // no host at all ("mailto:x", "data:,")
    empty,  // an empty host ("file:///tmp")
    domain, // an ASCII domain, after IDNA
    ipv4,
    ipv6,
    opaque, // the host of a non-special URL, percent-encoded
};

// The origin of a URL: a tuple (scheme, host, port with the scheme's default
// filled in) or opaque. An opaque origin equals nothing, not even itself.
class Origin {
  public:
    static Origin opaque() { return Origin{}; }
    static Origin tuple(std::string scheme, std::string host, std::uint16_t port);

    bool is_opaque() const { return opaque_; }
    std::string_view scheme() const { return scheme_; }
    // Serialised host: an IPv6 address comes in square brackets.
    std::string_view host() const { return host_; }
    // The effective port: the scheme's default when the URL names none.
    std::uint16_t port() const { return port_; }

    // "scheme://host" and ":port" only when the port is not the scheme's
    // default; "null" when opaque.
    std::string serialize() const;

    friend bool operator==(const Origin& a, const Origin& b);

  private:
    Origin() = default;
    bool opaque_ = true;
    std::string scheme_;
    std::string host_;
    std::uint16_t port_ = 0;
};

namespace detail {
// The parsed parts, as the parser builds them.
struct UrlRecord {
    std::string scheme;
    std::string username;
    std::string password;
    HostKind host_kind = HostKind::none;
    std::string host; // serialised
    std::optional<std::uint16_t> port;
    std::string path; // serialised: "/a/b" for the segments (a, b), or the opaque text
    bool opaque_path = false;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};
struct Access;
} // namespace detail

class Url {
  public:
    // Parses `input`, resolved against `base` when one is given. A failure
    // carries a short description such as "invalid port number".
    static Result<Url> parse(std::string_view input, const Url* base = nullptr);

    // Lower case, without the ":".
    std::string_view scheme() const { return r_.scheme; }
    bool is_special() const;
    std::string_view username() const { return r_.username; }
    std::string_view password() const { return r_.password; }
    HostKind host_kind() const { return r_.host_kind; }
    // The serialised host ("" for none and empty); IPv6 in square brackets.
    std::string_view host() const { return r_.host; }
    // Absent when the URL names none or names its scheme's default.
    std::optional<std::uint16_t> port() const { return r_.port; }
    // The serialised path: "/a/b" for a list path, the text itself for an
    // opaque path ("about:blank" has the path "blank").
    std::string_view path() const { return r_.path; }
    bool has_opaque_path() const { return r_.opaque_path; }
    // Without the leading "?" and "#"; absent when the URL has none.
    std::optional<std::string_view> query() const;
    std::optional<std::string_view> fragment() const;

    const std::string& href() const { return href_; }
    Origin origin() const;

    friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

  private:
    friend struct detail::Access;
    Url() = default;

    detail::UrlRecord r_;
    std::string href_;
};

// The default port of a special scheme other than "file".
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Same origin without building either origin: tuple origins compare scheme,
// host and effective port; a URL with an opaque origin is same-origin with
// nothing. Blob URLs count by their inner http or https URL.
bool same_origin(const Url& a, const Url& b);

} // namespace platform::url
