#include "single_instance_plugin.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <variant>

#include "platform/single_instance/single_instance.hpp"

namespace ps = platform::shell;
namespace si = platform::single_instance;

ps::Plugin single_instance_plugin(std::string identifier, SecondInstanceCallback callback) {
    auto initialise = [identifier = std::move(identifier),
                       callback = std::move(callback)](const ps::AppHandle& app) -> platform::Status {
        auto outcome = si::acquire(identifier);
        if (std::holds_alternative<si::HandedOver>(outcome)) {
            // Nothing of the program's own has started: there is nothing to undo.
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(0);
        }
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
