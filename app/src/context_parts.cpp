#include "context_parts.hpp"

#include <cstdio>
#include <memory>
#include <random>
#include <utility>

#include "platform/acl/decision.hpp"
#include "platform/assets/serve.hpp"

namespace ps = platform::shell;
namespace acl = platform::acl;

namespace {

static_assert(ps::asset_scheme == platform::assets::asset_scheme);
static_assert(ps::asset_origin == platform::assets::asset_origin);

std::string random_key() {
    std::random_device source;
    std::string key;
    for (int i = 0; i < 8; ++i) {
        char word[9];
        std::snprintf(word, sizeof word, "%08x", source());
        key += word;
    }
    return key;
}

} // namespace

ps::AssetProvider asset_provider(platform::assets::AssetTable table, std::string policy) {
    return [table, policy = std::move(policy)](std::string_view path_and_query) {
        auto served = platform::assets::serve(table, path_and_query, policy);
        return ps::AssetResponse{served.status, std::move(served.headers), std::move(served.body)};
    };
}

ps::AccessGate access_gate(acl::ResolvedAccessList list) {
    // The shell compares the page's invoke key with its own before it asks the
    // gate, and drops a call that fails without a reply. The store keeps its
    // own key check all the same: it gets a key that only this gate holds, so
    // a call reaches a decision only through here.
    std::string key = random_key();
    auto store = std::make_shared<const acl::AccessControl>(std::move(list),
                                                            acl::LocalPages{{std::string(ps::asset_scheme)}}, key);
    return [store, key = std::move(key)](const ps::CommandRequest& request) -> std::optional<std::string> {
        // Every window holds one web view under the window's own label.
        const acl::Decision decision = store->decide({
            .command = request.command,
            .window_label = request.window_label,
            .webview_label = request.window_label,
            .page_url = request.url,
            .invoke_key = key,
        });
        if (decision.verdict == acl::Verdict::granted) return std::nullopt;
        // A drop cannot happen with the store's own key; should it, the call
        // is refused all the same.
        return acl::refusal_text(request.command);
    };
}
