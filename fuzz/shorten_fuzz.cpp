// The shortening of notification texts: the first byte is the limit, the
// rest the page's text. Whatever the bytes, the result is well-formed UTF-8
// of at most `limit` characters without white space at either end, and a
// well-formed text that fits loses nothing but the white space at its ends.

#include <string>

#include "notify/shorten.hpp"
#include "support.hpp"
#include "utf8_oracle.hpp"

namespace {

bool ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t limit = data[0];
    const std::string_view text = fuzz::text(data + 1, size - 1);
    const std::string out = notify::shorten(text, limit);

    const auto count = fuzz::scalar_count(out);
    fuzz::check(count.has_value(), "a shortened text is well-formed UTF-8");
    fuzz::check(*count <= limit, "a shortened text keeps to its limit");
    fuzz::check(out.empty() || (!ascii_space(out.front()) && !ascii_space(out.back())),
                "a shortened text has no white space at either end");

    const auto in = fuzz::scalar_count(text);
    if (in && *in <= limit)
        fuzz::check(text.find(out) != std::string_view::npos, "a text that fits loses nothing but its white space");
    return 0;
}
