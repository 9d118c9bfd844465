#include "bridge/json_text.hpp"

#include <nlohmann/json.hpp>

namespace bridge {

std::string json_string(std::string_view text) {
    // `replace` never throws: broken UTF-8 becomes U+FFFD instead.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace bridge
