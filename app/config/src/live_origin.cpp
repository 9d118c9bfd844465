#include "config/live_origin.hpp"

#include "platform/url.hpp"

namespace config {

platform::Result<std::string> live_origin(std::string_view address) {
    auto url = platform::url::Url::parse(address);
    if (!url) return platform::fail("the live address is not a valid address: " + url.error().message);
    const auto origin = url->origin();
    if (origin.is_opaque()) return platform::fail("the live address has no origin of its own: " + url->href());
    return origin.serialize();
}

} // namespace config
