#pragma once
// The basic URL parser, working on a UrlRecord. The state override runs one
// part of the parser on its own, as the URL Pattern canonicalisers need.

#include <optional>
#include <string_view>

#include "platform/result.hpp"
#include "platform/url.hpp"

namespace platform::url::detail {

enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    hostname,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Parses `input` into `url`. With an override, `url` already holds the other
// parts and only the overridden one is parsed (hostname, port, path_start,
// opaque_path, query or fragment).
Status basic_parse(std::string_view input, const UrlRecord* base, UrlRecord& url,
                   std::optional<State> override = std::nullopt);

bool is_special_scheme(std::string_view scheme);
std::string serialize(const UrlRecord& url);

struct Access {
    static Url make(UrlRecord record);
    static const UrlRecord& record(const Url& url) { return url.r_; }
};

} // namespace platform::url::detail
