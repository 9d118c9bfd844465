#pragma once
// Which link a page's notification may carry. Pure; any thread.

#include <optional>
#include <string>

namespace notify {

// `href` when it is a path on the dashboard's own site, exactly as given;
// otherwise none. A kept link is not empty, begins with "/" but not with
// "//", and holds no reverse solidus, tab, line feed or carriage return
// (address parsing drops those three, so "/\t/host" would become "//host").
std::optional<std::string> keep_href(const std::optional<std::string>& href);

} // namespace notify
