#include "address/address.hpp"

#include <utility>

namespace address {

Address::Address(platform::url::Url url) : url_(std::move(url)) {}

platform::Result<Address> Address::parse(std::string_view text) {
    auto url = platform::url::Url::parse(text);
    if (!url) return std::unexpected(url.error());
    return Address(std::move(*url));
}

bool Address::owns(const platform::url::Url& url) const {
    return platform::url::same_origin(url, url_);
}

std::string Address::origin() const {
    return url_.origin().serialize();
}

const std::string& Address::text() const {
    return url_.href();
}

} // namespace address
