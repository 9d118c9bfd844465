#include "platform/updater/http/url.hpp"

#include <string>

#include "platform/url.hpp"

namespace platform::updater::http {
namespace {

namespace pu = platform::url;

// What curl is given is the serialised URL: its host already decoded,
// mapped and in canonical form (an IPv4 address in dotted decimal), so curl
// has nothing left to read differently from the checks that saw `host`.
platform::Result<Url> describe(const pu::Url& u) {
    if (u.host_kind() == pu::HostKind::none || u.host_kind() == pu::HostKind::empty)
        return platform::fail("the URL has no host");
    std::string host(u.host());
    if (u.host_kind() == pu::HostKind::ipv6) host = host.substr(1, host.size() - 2);
    const auto port = u.port() ? u.port() : pu::default_port(u.scheme());
    return Url{u.href(), std::string(u.scheme()), std::move(host), port ? std::to_string(*port) : std::string()};
}

// A NUL would be percent-encoded by the parser, yet no sender means one.
platform::Status no_nul(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return platform::fail("the URL holds a NUL byte");
    return {};
}

} // namespace

bool same_origin(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

platform::Result<Url> parse_url(std::string_view text) {
    if (auto checked = no_nul(text); !checked) return std::unexpected(checked.error());
    auto u = pu::Url::parse(text);
    if (!u) return platform::fail("not an absolute URL: " + u.error().message);
    return describe(*u);
}

platform::Result<Url> resolve(const Url& base, std::string_view reference) {
    if (auto checked = no_nul(reference); !checked) return std::unexpected(checked.error());
    auto from = pu::Url::parse(base.text);
    if (!from) return platform::fail("the base URL does not parse");
    auto u = pu::Url::parse(reference, &*from);
    if (!u) return platform::fail("the location does not parse: " + u.error().message);
    return describe(*u);
}

} // namespace platform::updater::http
