// Requests of the asset scheme: the provider may decompress or build text, so
// it runs on a worker of the run time and the main thread stays free; the
// answer comes back to the main thread.

#include "core/app_state.hpp"
#include "core/window_rules.hpp"

namespace platform::shell::detail {

void AppState::asset_request(std::string_view uri, std::function<void(AssetResponse)> respond) {
    if (!context.assets) {
        respond({404, {{"Content-Type", "text/plain"}}, "no assets are served"});
        return;
    }
    const std::string path(core::provider_path(uri));
    auto self = shared_from_this();
    Runtime::shared().spawn([self, path, respond = std::move(respond)]() mutable {
        AssetResponse answer;
        try {
            answer = self->context.assets(path);
        } catch (...) {
            answer = {500, {{"Content-Type", "text/plain"}}, "the asset provider failed"};
        }
        self->queue.post(
            [respond = std::move(respond), answer = std::move(answer)]() mutable { respond(std::move(answer)); });
    });
}

} // namespace platform::shell::detail
