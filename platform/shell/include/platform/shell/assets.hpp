#pragma once
// The shell's asset scheme: the program's own pages are served from
// kelmora://localhost by a provider function that the program hands over in
// the generated context.
//
// Threads: the provider is called on a worker of the run time, one request at
// a time per call, possibly several at once; it must not touch windows.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::shell {

inline constexpr std::string_view asset_scheme = "kelmora";
inline constexpr std::string_view asset_host = "localhost";
inline constexpr std::string_view asset_origin = "kelmora://localhost";

struct AssetResponse {
    int status = 200;
    // Sent in this order; "Content-Type" also sets the response's type.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Given what follows the asset origin in the request's address (the path with
// any query, for example "/offline.js?v=2", or "" for the bare origin); an
// address under another host of the scheme gives "". Every request is
// answered with what the provider returns.
using AssetProvider = std::function<AssetResponse(std::string_view path_and_query)>;

} // namespace platform::shell
