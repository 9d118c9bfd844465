// The URL parser and serialiser: any bytes parse or fail with an error value,
// and the href of every parsed URL parses again to itself, alone or resolved
// against a base.

#include "platform/url.hpp"
#include "support.hpp"

namespace {

using platform::url::Url;

void check_reparse(const Url& url) {
    auto again = Url::parse(url.href());
    fuzz::check(again.has_value(), "a serialised href parses again");
    fuzz::check(again->href() == url.href(), "a serialised href parses again to itself");
    fuzz::check(url.origin().serialize() == again->origin().serialize(), "the origin survives a re-parse");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    if (auto url = Url::parse(input)) {
        check_reparse(*url);
        // The input as a relative reference against a URL of its own.
        if (auto relative = Url::parse("../x?q#f", &*url)) check_reparse(*relative);
    }
    static const auto base = Url::parse("https://app.kelmora.trade/a/b/c?d#e");
    if (auto url = Url::parse(input, &*base)) check_reparse(*url);
    return 0;
}
