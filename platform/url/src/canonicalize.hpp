#pragma once
// How a URL would hold each part given on its own: the canonicalisers that
// URL patterns use for their literal text and for inputs given part by part,
// and the processing of such a part-by-part record.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/url_pattern.hpp"

namespace platform::url::detail {

Result<std::string> canonical_protocol(std::string_view value);
Result<std::string> canonical_username(std::string_view value);
Result<std::string> canonical_password(std::string_view value);
// A domain or IP address unless `protocol` names a non-special scheme, whose
// hosts are opaque.
Result<std::string> canonical_hostname(std::string_view value, std::string_view protocol = {});
Result<std::string> canonical_ipv6_hostname(std::string_view value);
Result<std::string> canonical_port(std::string_view value, std::string_view protocol = {});
Result<std::string> canonical_pathname(std::string_view value);
Result<std::string> canonical_opaque_pathname(std::string_view value);
Result<std::string> canonical_search(std::string_view value);
Result<std::string> canonical_hash(std::string_view value);

enum class InitKind { pattern, url };

// Resolves a part-by-part record against its base URL and, for a URL,
// canonicalises each part. `result` holds the starting values.
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitKind kind, UrlPatternInit result);

} // namespace platform::url::detail
