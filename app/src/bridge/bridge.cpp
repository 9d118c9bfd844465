#include "bridge/bridge.hpp"

#include "bridge/json_text.hpp"

namespace bridge {

namespace detail {
extern const std::string_view bridge_js; // generated from bridge.js
}

namespace {
constexpr std::string_view placeholder = "__KELMORA_CONFIG__";
}

std::string_view embedded_script() {
    return detail::bridge_js;
}

std::string config_json(std::string_view address_text, std::string_view origin, std::string_view word) {
    std::string json = "{\"address\":";
    json += json_string(address_text);
    json += ",\"origin\":";
    json += json_string(origin);
    json += ",\"permission\":";
    json += json_string(word);
    json += '}';
    return json;
}

std::string script_for(std::string_view address_text, std::string_view origin, std::string_view word) {
    const std::string config = config_json(address_text, origin, word);
    const std::string_view text = embedded_script();
    std::string out;
    out.reserve(text.size() + config.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder, from)) {
        out.append(text, from, at - from);
        out += config;
        from = at + placeholder.size();
    }
    out.append(text, from);
    return out;
}

} // namespace bridge
