/*
 * Passes outside addresses to the system's default handler, dropping the outcome, and names the
 * opener plugin with empty members.
 */
#include "shell/opener.hpp"

#include "platform/shell/opener.hpp"

namespace shell {

void open_outside(const platform::shell::AppHandle&, std::string_view url) {
    (void)platform::shell::open_with_default_handler(url);
}

platform::shell::Plugin opener_plugin() {
    return {"opener", {}, {}};
}

} // namespace shell
