/*
 * Chooses the proxy for a request from proxy variables held in an Environment. proxy_for() first
 * asks bypasses_proxy() whether no_proxy exempts the URL's host, then tries the scheme's own
 * variable and then all_proxy. bypasses_proxy() splits the no_proxy list and tests each entry with
 * matches(), which compares by address, by CIDR prefix or by domain suffix.
 */
#include "platform/updater/http/proxy.hpp"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace platform::updater::http {
namespace {

constexpr std::array<std::string_view, 4> kinds = {"all_proxy", "http_proxy", "https_proxy", "no_proxy"};

// ASCII only, whatever the locale; other bytes pass through unchanged.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The lower-case name is tried first, and a variable that is set but empty counts as unset, so an
// empty https_proxy falls back to HTTPS_PROXY. The returned view points into env.
std::string_view variable(const Environment& env, std::string_view lower_name) {
    for (const std::string& name : {std::string(lower_name), upper(lower_name)})
        if (auto it = env.find(name); it != env.end() && !it->second.empty()) return it->second;
    return {};
}

struct Address {
    int family = 0;
    // For IPv4, inet_pton fills only 4 bytes and the rest stay zero, so comparing the whole arrays
    // is exact for both families.
    std::array<unsigned char, 16> bytes{};
    unsigned bits = 0; // 32 or 128
};

std::optional<Address> address(std::string_view text) {
    std::string s(text);
    // Brackets are dropped, so "[::1]" in a no_proxy list reads as "::1".
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
    Address a;
    if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) {
        a.family = AF_INET;
        a.bits = 32;
        return a;
    }
    if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
        a.family = AF_INET6;
        a.bits = 128;
        return a;
    }
    return std::nullopt;
}

// Bits are taken most significant first; for /8 that is bits 0 to 7 of byte 0. Zero bits matches
// any address of the family.
bool same_prefix(const Address& a, const Address& b, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) {
        const unsigned mask = 0x80u >> (i % 8);
        if ((a.bytes[i / 8] & mask) != (b.bytes[i / 8] & mask)) return false;
    }
    return true;
}

bool matches(std::string_view host, const std::optional<Address>& host_address, std::string_view entry) {
    if (auto slash = entry.find('/'); slash != std::string_view::npos) {
        auto net = address(entry.substr(0, slash));
        unsigned bits = 0;
        auto digits = entry.substr(slash + 1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
        if (!net || !host_address || ec != std::errc{} || end != digits.data() + digits.size() ||
            net->family != host_address->family || bits > net->bits)
            return false;
        return same_prefix(*net, *host_address, bits);
    }
    if (host_address) {
        auto other = address(entry);
        return other && other->family == host_address->family && other->bytes == host_address->bytes;
    }
    // A leading dot is optional. The suffix must start at a dot, so badexample.com misses
    // example.com; a "*." prefix is kept and never matches.
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.empty()) return false;
    return host == entry ||
           (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.');
}

} // namespace

Environment proxy_environment() {
    Environment env;
    for (auto kind : kinds)
        for (const std::string& name : {std::string(kind), upper(kind)})
            if (const char* value = std::getenv(name.c_str())) env.emplace(name, value);
    return env;
}

bool bypasses_proxy(std::string_view host, std::string_view no_proxy) {
    const std::string h = lower(host);
    const auto host_address = address(h);
    std::size_t pos = 0;
    // The <= lets the entry after the last separator be read. Runs of separators give empty
    // entries, which are skipped.
    while (pos <= no_proxy.size()) {
        auto end = no_proxy.find_first_of(", \t", pos);
        if (end == std::string_view::npos) end = no_proxy.size();
        const std::string entry = lower(no_proxy.substr(pos, end - pos));
        pos = end + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (matches(h, host_address, entry)) return true;
    }
    return false;
}

std::string proxy_for(const Url& url, const Environment& env) {
    if (bypasses_proxy(url.host, variable(env, "no_proxy"))) return {};
    std::string_view proxy;
    // Other schemes, ftp for instance, use only all_proxy.
    if (url.scheme == "https")
        proxy = variable(env, "https_proxy");
    else if (url.scheme == "http")
        proxy = variable(env, "http_proxy");
    if (proxy.empty()) proxy = variable(env, "all_proxy");
    if (proxy.empty()) return {};
    if (proxy.find("://") == std::string_view::npos) return "http://" + std::string(proxy);
    return std::string(proxy);
}

} // namespace platform::updater::http
