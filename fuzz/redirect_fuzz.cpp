// The updater's redirect reader: the input is a Location header's value,
// resolved against the update endpoint. Whatever it says, a target that is
// read on HTTP or HTTPS names the host curl will connect to, so every check made on the host
// (the no-proxy list, the address rules) sees that host:
// - curl, reading the target's text as it is handed over, finds the same
//   host (or refuses the text, and then connects nowhere);
// - the host holds no blank, control character or percent sign;
// - a host that ends in a number is an IPv4 address in its one written form,
//   four decimal parts without leading zeros.
// These rules are checked here by themselves and by curl's own parser, not by
// the reader.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "platform/updater/http/url.hpp"
#include "support.hpp"

namespace {

namespace http = platform::updater::http;

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextFree {
    void operator()(char* s) const { curl_free(s); }
};

// The host curl takes from `text`: lower case, IPv6 without brackets.
std::optional<std::string> curl_host(const std::string& text) {
    const std::unique_ptr<CURLU, UrlFree> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    char* raw = nullptr;
    const CURLUcode rc = curl_url_get(u.get(), CURLUPART_HOST, &raw, 0);
    const std::unique_ptr<char, TextFree> owned(raw);
    if (rc != CURLUE_OK) return std::nullopt;
    std::string host(raw);
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

std::vector<std::string_view> labels(std::string_view host) {
    std::vector<std::string_view> out;
    while (true) {
        const auto dot = host.find('.');
        out.push_back(host.substr(0, dot));
        if (dot == std::string_view::npos) return out;
        host.remove_prefix(dot + 1);
    }
}

// A label the URL Standard reads as a number: decimal digits, or "0x" and
// hexadecimal digits.
bool numeric(std::string_view label) {
    if (label.starts_with("0x")) return label.find_first_not_of("0123456789abcdef", 2) == std::string_view::npos;
    return !label.empty() && label.find_first_not_of("0123456789") == std::string_view::npos;
}

bool dotted_quad(std::string_view host) {
    const auto parts = labels(host);
    if (parts.size() != 4) return false;
    for (auto part : parts) {
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos ||
            (part.size() > 1 && part[0] == '0') || std::stoi(std::string(part)) > 255)
            return false;
    }
    return true;
}

void check_target(const http::Url& target) {
    // Only these are ever fetched.
    if (target.scheme != "http" && target.scheme != "https") return;
    const auto host = curl_host(target.text);
    // A text curl refuses is never fetched; one it takes must name the same host.
    fuzz::check(!host || *host == target.host, "curl finds the host every check saw");
    for (unsigned char c : target.host)
        fuzz::check(c > 0x20 && c != 0x7f && c != '%', "a host holds no blank, control character or percent sign");
    if (target.host.find(':') != std::string::npos) return; // IPv6
    auto parts = labels(target.host);
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    if (numeric(parts.back()))
        fuzz::check(dotted_quad(target.host), "a host ending in a number is an IPv4 address in dotted decimal");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto base = http::parse_url("https://updates.kelmora.trade/v1/latest.json");
    const auto target = http::resolve(*base, fuzz::text(data, size));
    if (target) check_target(*target);
    return 0;
}
