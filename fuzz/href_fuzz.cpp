// The filter on the link a page's notification carries: a kept link is the
// page's text unchanged, and resolved against any page of the dashboard it
// stays on the dashboard's origin.

#include <array>
#include <optional>
#include <string>

#include "notify/href.hpp"
#include "platform/url.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using platform::url::Url;
    const std::string input(fuzz::text(data, size));
    const auto kept = notify::keep_href(std::optional<std::string>(input));
    if (!kept) return 0;
    fuzz::check(*kept == input, "a kept link is the page's own text");

    static const std::array bases{Url::parse("https://app.kelmora.trade/"),
                                  Url::parse("https://app.kelmora.trade/a/b/c?d#e"),
                                  Url::parse("https://app.kelmora.trade:8443/x/")};
    for (const auto& base : bases) {
        auto url = Url::parse(*kept, &*base);
        if (url) fuzz::check(url->origin() == base->origin(), "a kept link stays on the dashboard's origin");
    }
    return 0;
}
