#include "platform/json_bound.hpp"

namespace platform {

BoundedJson parse_bounded_json(std::string_view text, int max_depth) {
    BoundedJson out;
    // The callback is copied into the parser; it reports through a pointer.
    bool* too_deep = &out.too_deep;
    auto watch = [too_deep, max_depth](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if (!opens_too_deep(depth, event, max_depth)) return true;
        *too_deep = true;
        return false;
    };
    out.value = nlohmann::json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    return out;
}

} // namespace platform
