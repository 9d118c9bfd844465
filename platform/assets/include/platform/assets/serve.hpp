#pragma once
// Answers one request under the asset scheme from the asset table. Pure:
// nothing is cached between requests; any thread. The scheme's name and
// origin are defined here alone; the shell registers the scheme under them.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/assets/table.hpp"

namespace platform::assets {

inline constexpr std::string_view asset_scheme = "kelmora";
inline constexpr std::string_view asset_host = "localhost";
inline constexpr std::string_view asset_origin = "kelmora://localhost";

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // in the order they are sent
    std::string body;
};

// `uri` is the request's whole address ("kelmora://localhost/offline.js?v=2");
// `origin` is the one registered for the requesting web view and is sent as
// Access-Control-Allow-Origin. An address outside `origin` is answered as
// its root. A path not in the table gets "/index.html"; HTML answers carry
// the served policy made from `configured_policy`. Status 500 only when not
// even "/index.html" can be read.
Response serve_uri(const AssetTable& table, std::string_view uri, std::string_view configured_policy,
                   std::string_view origin = asset_origin);

// The same for a caller that holds only the path and query ("/offline.js?v=2")
// of a request to the asset origin.
Response serve(const AssetTable& table, std::string_view path_and_query, std::string_view configured_policy);

// What the shell calls for each request of the asset scheme, with what
// follows the asset origin in the request's address.
using Provider = std::function<Response(std::string_view path_and_query)>;

// Serves every request from `table`; HTML answers carry the served policy
// made from `configured_policy`. The table refers to compiled-in data only,
// so the provider may be called on several threads at once.
Provider provider(AssetTable table, std::string configured_policy);

} // namespace platform::assets
