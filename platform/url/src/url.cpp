/*
 * Builds the public Url and Origin operations on the parser's UrlRecord. Url::parse runs
 * basic_parse into a fresh record, reaching a base URL's record through Access, and wraps the
 * result. Origins depend on the scheme: http, https, ws, wss and ftp give a scheme/host/port
 * tuple, blob takes the origin of the http(s) URL held in its path, and every other scheme is
 * opaque. same_origin makes the same choices directly on two URLs without building Origin objects.
 */
#include "platform/url.hpp"

#include "parser.hpp"
#include "text.hpp"

namespace platform::url {

using detail::Access;
using detail::UrlRecord;

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

Origin Origin::tuple(std::string scheme, std::string host, std::uint16_t port) {
    Origin origin;
    origin.opaque_ = false;
    origin.scheme_ = std::move(scheme);
    origin.host_ = std::move(host);
    origin.port_ = port;
    return origin;
}

std::string Origin::serialize() const {
    if (opaque_) return "null";
    std::string out = scheme_ + "://" + host_;
    if (default_port(scheme_) != port_) out += ":" + std::to_string(port_);
    return out;
}

bool operator==(const Origin& a, const Origin& b) {
    // An opaque origin equals nothing, not even itself, so comparing two "null" origins gives
    // false.
    if (a.opaque_ || b.opaque_) return false;
    return a.scheme_ == b.scheme_ && a.host_ == b.host_ && a.port_ == b.port_;
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
    UrlRecord record;
    // The base's internal record is passed to the parser as it stands. A parse failure is returned
    // with its error message unchanged.
    if (auto parsed = detail::basic_parse(input, base ? &Access::record(*base) : nullptr, record); !parsed)
        return std::unexpected(std::move(parsed.error()));
    return Access::make(std::move(record));
}

bool Url::is_special() const {
    return detail::is_special_scheme(r_.scheme);
}

std::optional<std::string_view> Url::query() const {
    if (!r_.query) return std::nullopt;
    return std::string_view(*r_.query);
}

std::optional<std::string_view> Url::fragment() const {
    if (!r_.fragment) return std::nullopt;
    return std::string_view(*r_.fragment);
}

namespace {

// The URL whose scheme, host and port make the origin: the URL itself for
// the tuple schemes, the inner http(s) URL of a blob URL, otherwise none.
std::optional<Url> inner_blob_url(const Url& url) {
    // The blob URL's path is parsed again as a whole URL with no base. Only an inner http or https
    // URL counts; any other scheme, or a failed parse, leaves the blob URL opaque.
    auto inner = Url::parse(url.path());
    if (!inner || (inner->scheme() != "http" && inner->scheme() != "https")) return std::nullopt;
    return std::move(*inner);
}

bool has_tuple_origin(const Url& url) {
    return default_port(url.scheme()).has_value();
}

std::uint16_t effective_port(const Url& url) {
    // Dereferencing default_port is valid only for tuple schemes. Every caller here checks
    // has_tuple_origin first.
    return url.port().value_or(*default_port(url.scheme()));
}

bool same_tuple(const Url& a, const Url& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && effective_port(a) == effective_port(b);
}

} // namespace

Origin Url::origin() const {
    if (r_.scheme == "blob") {
        auto inner = inner_blob_url(*this);
        // The inner URL is always http or https, so this recursion ends after one step.
        return inner ? inner->origin() : Origin::opaque();
    }
    if (!has_tuple_origin(*this)) return Origin::opaque();
    return Origin::tuple(r_.scheme, r_.host, effective_port(*this));
}

bool same_origin(const Url& a, const Url& b) {
    if (a.scheme() == "blob") {
        auto inner = inner_blob_url(a);
        // Each side is unwrapped at most once, because an inner URL is never blob. Two opaque
        // non-blob URLs give false, which matches operator== on opaque origins.
        return inner && same_origin(*inner, b);
    }
    if (b.scheme() == "blob") {
        auto inner = inner_blob_url(b);
        return inner && same_origin(a, *inner);
    }
    return has_tuple_origin(a) && has_tuple_origin(b) && same_tuple(a, b);
}

} // namespace platform::url
