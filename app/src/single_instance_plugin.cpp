#include "single_instance_plugin.hpp"

#include <memory>
#include <utility>
#include <variant>

namespace ps = platform::shell;
namespace si = platform::single_instance;

ps::Plugin single_instance_plugin(std::optional<si::Claim> claim, SecondInstanceCallback callback) {
    // Shared, as the plugin's function is copyable and the claim is not.
    auto pending = claim ? std::make_shared<si::Claim>(std::move(*claim)) : nullptr;
    auto initialise = [pending, callback = std::move(callback)](const ps::AppHandle& app) -> platform::Status {
        if (!pending) return {};
        auto outcome = std::move(*pending).listen();
        auto* primary = std::get_if<si::Primary>(&outcome);
        if (!primary) return {}; // unprotected: silently an ordinary copy
        // The clean-up owns the role for the rest of the process.
        auto role = std::make_shared<si::Primary>(std::move(*primary));
        app.on_cleanup([role] { role->clean_up(); });
        role->start_listener([app, callback](std::vector<std::string> args,
                                             std::string cwd) { callback(app, std::move(args), std::move(cwd)); },
                             app.runtime());
        return {};
    };
    return {"single-instance", std::move(initialise), {}};
}
