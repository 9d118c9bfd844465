#include "bridge/press.hpp"

#include "bridge/json_text.hpp"

namespace bridge {

std::string press_script(const notify::Pressed& press) {
    std::string script = "window.__kelmoraDesktop && window.__kelmoraDesktop.pressed(";
    script += json_string(press.id);
    script += ", ";
    script += press.href ? json_string(*press.href) : "null";
    script += ");";
    return script;
}

} // namespace bridge
