/*
 * Answers one asset request. request_path reduces the address to a decoded path relative to the
 * origin, and look_up tries four candidates in turn, the last being the root index. The response
 * gets an Access-Control-Allow-Origin header, a type from the requested path and body, and, for
 * HTML with a configured policy, a content-security policy. serve and provider wrap this for
 * callers holding only the path and query.
 */
#include "platform/assets/serve.hpp"

#include <array>
#include <optional>
#include <utility>

#include "platform/assets/content_type.hpp"
#include "platform/assets/policy.hpp"
#include "platform/assets/text.hpp"
#include "platform/utf8.hpp"

namespace platform::assets {
namespace {

// The request path with query, fragment, one trailing "/" and one leading "/"
// removed, percent-decoded; the root becomes "index.html".
std::string request_path(std::string_view uri, std::string_view origin) {
    // Cuts at whichever of "?" or "#" comes first, so "/offline.js#top?v=2" becomes "/offline.js".
    uri = uri.substr(0, uri.find_first_of("?#"));
    // An address outside the origin yields an empty path, which is then answered as the root.
    std::string_view path = uri.starts_with(origin) ? uri.substr(origin.size()) : std::string_view{};
    if (path.ends_with('/')) path.remove_suffix(1);
    // Decoding comes after the trailing "/" is removed. For "//", the path becomes "/" and then
    // "", so the candidates are "/", "/.html", "//index.html" and "/index.html".
    std::string decoded = to_utf8_lossy(percent_decode(path));
    if (decoded.empty()) return "index.html";
    if (decoded.starts_with('/')) decoded.erase(0, 1);
    return decoded;
}

struct Found {
    std::string served_path;
    std::string bytes;
};

std::optional<Found> look_up(const AssetTable& table, const std::string& path) {
    // The order is the exact path, then path + ".html", then path + "/index.html", then the root
    // index; "/docs" finds "/docs/index.html". A damaged stream makes get fail, so look-up moves
    // to the next candidate.
    const std::array candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                std::string("/index.html")};
    for (const auto& candidate : candidates)
        if (auto bytes = get(table, candidate)) return Found{candidate, std::move(*bytes)};
    return std::nullopt;
}

} // namespace

Response serve_uri(const AssetTable& table, std::string_view uri, std::string_view configured_policy,
                   std::string_view origin) {
    const std::string path = request_path(uri, origin);
    Response response;
    response.headers.emplace_back("Access-Control-Allow-Origin", origin);

    auto found = look_up(table, path);
    if (!found) {
        // Reached only when all four candidates fail, including "/index.html".
        response.status = 500;
        response.headers.emplace_back("Content-Type", "text/plain");
        response.body = "asset not found: " + path;
        return response;
    }
    // HTML is judged by the served file, so a fallback to index.html gets the policy even when the
    // request was "/missing.css".
    const bool html = found->served_path.ends_with(".html");
    // Only HTML is made valid UTF-8; other bodies keep their bytes unchanged.
    response.body = html ? to_utf8_lossy(found->bytes) : std::move(found->bytes);
    // The type follows the requested path, not the served one, so "/missing.css" is labelled
    // text/css while carrying index.html.
    response.headers.emplace_back("Content-Type", content_type(path, response.body));
    // An empty configured policy sends no Content-Security-Policy header.
    if (html && !configured_policy.empty()) {
        const auto sources = hashes(table, found->served_path);
        response.headers.emplace_back("Content-Security-Policy", served_policy(configured_policy, sources));
    }
    return response;
}

Response serve(const AssetTable& table, std::string_view path_and_query, std::string_view configured_policy) {
    return serve_uri(table, std::string(asset_origin) + std::string(path_and_query), configured_policy);
}

Provider provider(AssetTable table, std::string configured_policy) {
    // The table is copied by value, as spans over its arrays, and the policy is moved in, so the
    // provider owns all it reads.
    return [table, policy = std::move(configured_policy)](std::string_view path_and_query) {
        return serve(table, path_and_query, policy);
    };
}

} // namespace platform::assets
