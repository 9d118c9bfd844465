#pragma once
// The live address: the dashboard's origin, parsed once at start-up and held
// as managed state. Immutable; read from any thread without a lock.

#include <string>

#include "platform/result.hpp"
#include "platform/url.hpp"

namespace address {

class Address {
  public:
    // Parses the compiled-in text ("https://" and the host); fails with the
    // parser's description.
    static platform::Result<Address> parse(std::string_view text);

    // True when `url` has the same origin as the live address (scheme, host,
    // port with the scheme's default filled in; blob URLs by their inner URL).
    bool owns(const platform::url::Url& url) const;

    // Scheme, "://", host and a port only when it is not the default; no
    // trailing "/".
    std::string origin() const;

    // The full URL text, ending with "/".
    const std::string& text() const;

    const platform::url::Url& url() const { return url_; }

  private:
    explicit Address(platform::url::Url url);
    platform::url::Url url_;
};

} // namespace address
