#include "platform/updater/http/url.hpp"

#include <memory>

#include <curl/curl.h>

namespace platform::updater::http {
namespace {

struct UrlHandleFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

struct CurlFree {
    void operator()(char* s) const { curl_free(s); }
};

platform::Result<std::string> part(CURLU* u, CURLUPart which, unsigned flags) {
    char* raw = nullptr;
    CURLUcode rc = curl_url_get(u, which, &raw, flags);
    std::unique_ptr<char, CurlFree> owned(raw);
    if (rc != CURLUE_OK) return platform::fail(curl_url_strerror(rc));
    return std::string(raw);
}

std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

platform::Result<Url> describe(CURLU* u) {
    auto text = part(u, CURLUPART_URL, 0);
    auto scheme = part(u, CURLUPART_SCHEME, 0);
    auto host = part(u, CURLUPART_HOST, 0);
    if (!text || !scheme) return platform::fail("not an absolute URL");
    if (!host || host->empty()) return platform::fail("the URL has no host");
    std::string h = lowered(*host);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    auto port = part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    return Url{*text, lowered(*scheme), h, port.value_or("")};
}

// curl's parser wants NUL-terminated text and silently stops at an embedded NUL.
platform::Result<std::string> c_text(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return platform::fail("the URL holds a NUL byte");
    return std::string(text);
}

} // namespace

bool same_origin(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

platform::Result<Url> parse_url(std::string_view text) {
    auto owned = c_text(text);
    if (!owned) return std::unexpected(owned.error());
    UrlHandle u(curl_url());
    if (!u) return platform::fail("out of memory");
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, owned->c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return platform::fail(std::string("not an absolute URL: ") + curl_url_strerror(rc));
    return describe(u.get());
}

platform::Result<Url> resolve(const Url& base, std::string_view reference) {
    auto owned = c_text(reference);
    if (!owned) return std::unexpected(owned.error());
    UrlHandle u(curl_url());
    if (!u) return platform::fail("out of memory");
    if (curl_url_set(u.get(), CURLUPART_URL, base.text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return platform::fail("the base URL does not parse");
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, owned->c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return platform::fail(std::string("the location does not parse: ") + curl_url_strerror(rc));
    return describe(u.get());
}

} // namespace platform::updater::http
