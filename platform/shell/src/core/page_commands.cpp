// Page-command routing: a message from a window's isolated script world is
// checked for this run's invoke key before anything else, then the access
// gate is asked, then the call goes to its plugin or to the page-command
// handler, whose answer goes back as the reply. A call without the right key
// never reaches the gate.

#include <cstdio>

#include "core/app_state.hpp"
#include "core/invoke.hpp"

namespace platform::shell::detail {
namespace {

// Whoever answers, on whatever thread, the reply goes to the main thread;
// the reply is owned by the one job that sends it, so it is used and freed
// there alone.
Responder make_responder(AppState& app, const std::string& command, nlohmann::json id, PageReply reply) {
    auto* raw = new PageReply(std::move(reply));
    auto weak = app.weak_from_this();
    return Responder(command, [weak, raw, id = std::move(id)](Responder::Answer answer) {
        auto alive = weak.lock();
        if (!alive) return;
        alive->run_on_main([raw, text = core::encode_answer(id, answer)] {
            std::unique_ptr<PageReply> owned(raw);
            (*owned)(text);
        });
    });
}

void dispatch(AppState& app, CommandRequest request, Responder responder) {
    if (app.context.access) {
        std::optional<std::string> refusal;
        try {
            refusal = app.context.access(request);
        } catch (...) {
            refusal = "the access check failed";
        }
        if (refusal) {
            responder.reject(std::move(*refusal));
            return;
        }
    }
    const AppHandle handle = app.handle();
    if (auto plugin_call = core::plugin_command(request.command)) {
        for (const auto& plugin : app.plugins) {
            if (plugin.name != plugin_call->plugin || !plugin.on_command) continue;
            request.command = plugin_call->command;
            try {
                plugin.on_command(handle, request, responder);
            } catch (...) {
                responder.reject("plugin " + plugin.name + " failed");
            }
            return;
        }
        responder.reject("plugin " + plugin_call->plugin + " not found");
        return;
    }
    bool handled = false;
    if (app.page_command) {
        try {
            handled = app.page_command(handle, request, responder);
        } catch (...) {
            responder.reject("command " + request.command + " failed");
            return;
        }
    }
    if (!handled) responder.reject("command " + request.command + " not found");
}

} // namespace

void AppState::log_dropped(const std::string& command, const std::string& label, const std::string& reason) {
    const auto verdict = dropped_lines.take(core::LineLimit::Clock::now());
    if (!verdict.print) return;
    if (verdict.held_back > 0)
        std::fprintf(stderr, "kelmora shell: %llu more dropped page commands not shown\n",
                     static_cast<unsigned long long>(verdict.held_back));
    std::fprintf(stderr, "kelmora shell: dropped page command \"%s\" from window \"%s\": %s\n", command.c_str(),
                 label.c_str(), reason.c_str());
}

void AppState::summarise_dropped() {
    if (const auto held_back = dropped_lines.take_held_back())
        std::fprintf(stderr, "kelmora shell: %llu more dropped page commands not shown\n",
                     static_cast<unsigned long long>(held_back));
}

void AppState::page_message(std::uint64_t id, std::string_view text, PageReply reply) {
    const WindowEntry* from = entry(id);
    if (!from) return; // the window went while its message was on the way
    const std::string label = from->label;
    auto message = core::parse_invoke(text, invoke_key);
    if (!message && message.error().unkeyed) {
        log_dropped(message.error().command, label, message.error().reason);
        reply("");
        return;
    }
    if (!message) {
        reply(core::encode_answer(message.error().id, "the page command could not be read: " + message.error().reason));
        return;
    }
    const std::string command = message->command;
    auto responder = make_responder(*this, command, std::move(message->id), std::move(reply));
    CommandRequest request{std::move(message->command), std::move(message->payload), std::move(message->url), label};
    dispatch(*this, std::move(request), std::move(responder));
}

} // namespace platform::shell::detail
