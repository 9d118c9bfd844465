#include "platform/single_instance/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace platform::single_instance {
namespace {

struct Step {
    bool valid;
    std::size_t length; // of the sequence, or of the maximal subpart to replace
};

bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) {
    return b >= lo && b <= hi;
}

// The well-formed sequences of Table 3-7 in the Unicode standard: the lead
// byte fixes the length and the range allowed for the second byte; every
// later byte is 80..BF.
struct Form {
    std::uint8_t first_lead, last_lead;
    std::size_t length;
    std::uint8_t second_lo, second_hi;
};
constexpr Form forms[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF}, {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

Step step(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
    const std::uint8_t lead = at(0);
    if (lead < 0x80) return {true, 1};
    for (const Form& form : forms) {
        if (!in(lead, form.first_lead, form.last_lead)) continue;
        const std::size_t left = s.size() - i;
        if (left < 2 || !in(at(1), form.second_lo, form.second_hi)) return {false, 1};
        for (std::size_t k = 2; k < form.length; ++k)
            if (left <= k || !in(at(k), 0x80, 0xBF)) return {false, k};
        return {true, form.length};
    }
    return {false, 1};
}

} // namespace

bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Step st = step(bytes, i);
        if (!st.valid) return false;
        i += st.length;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Step st = step(bytes, i);
        if (st.valid)
            out.append(bytes.substr(i, st.length));
        else
            out.append("\xEF\xBF\xBD");
        i += st.length;
    }
    return out;
}

} // namespace platform::single_instance
