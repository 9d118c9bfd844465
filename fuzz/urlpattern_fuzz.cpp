// The URL pattern: any constructor string compiles or fails with an error
// value, and a compiled pattern matches URLs without fault. An optional
// second line is a URL to match.

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "platform/url.hpp"
#include "platform/url_pattern.hpp"
#include "support.hpp"

namespace {

using platform::url::PatternPart;
using platform::url::Url;
using platform::url::UrlPattern;

constexpr std::array parts{PatternPart::protocol, PatternPart::username, PatternPart::password, PatternPart::hostname,
                           PatternPart::port,     PatternPart::pathname, PatternPart::search,   PatternPart::hash};

void exercise(const UrlPattern& pattern, const Url* extra) {
    static const std::array urls{Url::parse("https://app.kelmora.trade/"), Url::parse("https://h/a/b?c#d"),
                                 Url::parse("http://user:pw@[::1]:8080/x%2Fy/..;?q=1#")};
    for (const auto& url : urls)
        if (url) (void)pattern.exec(*url);
    if (extra) (void)pattern.exec(*extra);

    // Compiling the normal forms again need not give them back (a port
    // such as "80" next to "http" is dropped the second time round), so
    // this only exercises the init form with what the compiler wrote.
    platform::url::UrlPatternInit init;
    for (auto part : parts)
        init[part] = pattern.pattern(part);
    (void)UrlPattern::compile(init);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto lines = fuzz::fields(fuzz::text(data, size), '\n', 2);
    std::optional<Url> extra;
    if (lines.size() > 1)
        if (auto parsed = Url::parse(lines[1])) extra = std::move(*parsed);
    const Url* url = extra ? &*extra : nullptr;
    if (auto pattern = UrlPattern::compile(lines[0])) exercise(*pattern, url);
    if (auto pattern = UrlPattern::compile_remote(lines[0])) exercise(*pattern, url);
    if (auto init = platform::url::parse_constructor_string(lines[0])) (void)UrlPattern::compile(*init);
    return 0;
}
