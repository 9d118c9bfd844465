/*
 * Builds the command gate that checks each page command against a resolved access list, with the
 * asset scheme counted as the app's local pages. The gate yields nothing when the command is
 * granted, and otherwise the decision's message.
 */
#include "platform/shell/access.hpp"

#include <memory>
#include <utility>

#include "platform/acl/decision.hpp"
#include "platform/shell/assets.hpp"

namespace platform::shell {

AccessGate access_gate(acl::ResolvedAccessList list) {
    // Every copy of the returned function shares this one store through the captured pointer.
    auto store =
        std::make_shared<const acl::AccessControl>(std::move(list), acl::LocalPages{{std::string(asset_scheme)}});
    return [store](const CommandRequest& request) -> std::optional<std::string> {
        // Every window holds one web view under the window's own label.
        const acl::Decision decision = store->decide({
            .command = request.command,
            .window_label = request.window_label,
            .webview_label = request.window_label,
            .page_url = request.url,
        });
        if (decision.verdict == acl::Verdict::granted) return std::nullopt;
        return decision.message;
    };
}

} // namespace platform::shell
