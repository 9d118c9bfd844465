// The page-command channel on WebKitGTK. Each web view gets two scripts at
// document start in every frame: the page-side invoke function in the page's
// own world, and our half in an isolated world, the only world that can reach
// the script message handler. Our half posts the call with its frame's real
// address; we check the invoke key, ask the access gate, and hand the call to
// a plugin or the page-command handler, whose answer goes back as the reply.

#include <cstdio>

#include "core/invoke.hpp"
#include "gtk/core.hpp"
#include "gtk/gobject.hpp"
#include "gtk/scripts.hpp"

namespace platform::shell {
namespace {

using detail::Core;
using detail::WindowRecord;

constexpr const char* world = "kelmora";
constexpr const char* handler_name = "kelmoraInvoke";

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The reply to one call, answered on the main thread. Replying with an empty
// text tells our isolated half to leave the page's promise unsettled.
struct Reply {
    gtk::Ref<JSCContext> context;
    WebKitScriptMessageReply* reply;

    ~Reply() { webkit_script_message_reply_unref(reply); }
    void send(const std::string& text) {
        auto value = gtk::Ref<JSCValue>::adopt(jsc_value_new_string(context.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
    }
};

Responder make_responder(Core* core, const std::string& command, nlohmann::json id, std::unique_ptr<Reply> reply) {
    // Only the main thread touches the reply: whoever answers posts there.
    // The raw pointer is owned by the one job that answers.
    Reply* raw = reply.release();
    auto weak = core->weak_from_this();
    return Responder(command, [weak, raw, id = std::move(id)](Responder::Answer answer) {
        auto alive = weak.lock();
        if (!alive) return;
        alive->run_on_main([raw, text = core::encode_answer(id, answer)] {
            std::unique_ptr<Reply> owned(raw);
            owned->send(text);
        });
    });
}

void dispatch(Core* core, const WindowRecord& record, core::InvokeMessage message, Responder responder) {
    CommandRequest request{std::move(message.command), std::move(message.payload), std::move(message.url),
                           record.label};
    if (core->context.access) {
        std::optional<std::string> refusal;
        try {
            refusal = core->context.access(request);
        } catch (...) {
            refusal = "the access check failed";
        }
        if (refusal) {
            responder.reject(std::move(*refusal));
            return;
        }
    }
    const AppHandle app = core->handle();
    if (auto plugin_call = core::plugin_command(request.command)) {
        for (const auto& plugin : core->plugins) {
            if (plugin.name != plugin_call->plugin || !plugin.on_command) continue;
            request.command = plugin_call->command;
            try {
                plugin.on_command(app, request, responder);
            } catch (...) {
                responder.reject("plugin " + plugin.name + " failed");
            }
            return;
        }
        responder.reject("plugin " + plugin_call->plugin + " not found");
        return;
    }
    bool handled = false;
    if (core->page_command) {
        try {
            handled = core->page_command(app, request, responder);
        } catch (...) {
            responder.reject("command " + request.command + " failed");
            return;
        }
    }
    if (!handled) responder.reject("command " + request.command + " not found");
}

gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    Core* core = record->core;
    auto answer = std::make_unique<Reply>(gtk::Ref<JSCContext>::share(jsc_value_get_context(value)),
                                          webkit_script_message_reply_ref(reply));
    gtk::guarded([&] {
        std::string text;
        if (jsc_value_is_string(value)) text = gtk::Chars{jsc_value_to_string(value)}.get();
        auto message = core::parse_invoke(text, core->invoke_key);
        if (!message && message.error().unkeyed) {
            std::fprintf(stderr, "kelmora shell: dropped page command \"%s\" from window \"%s\": %s\n",
                         message.error().command.c_str(), record->label.c_str(), message.error().reason.c_str());
            answer->send("");
            return;
        }
        if (!message) {
            answer->send(core::encode_answer(message.error().id,
                                             "the page command could not be read: " + message.error().reason));
            return;
        }
        const std::string command = message->command;
        auto responder = make_responder(core, command, std::move(message->id), std::move(answer));
        dispatch(core, *record, std::move(*message), std::move(responder));
    });
    return TRUE;
}

} // namespace

namespace detail {

void Core::setup_channel(WindowRecord& record) {
    const std::string key = nlohmann::json(invoke_key).dump();
    const std::string main_js = replace_all(std::string(gtk::invoke_main_js), "__KELMORA_INVOKE_KEY__", key);
    const std::string isolated_js =
        replace_all(std::string(gtk::invoke_isolated_js), "__KELMORA_HANDLER__", handler_name);

    WebKitUserScript* page_side = webkit_user_script_new(main_js.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    WebKitUserScript* our_side =
        webkit_user_script_new_for_world(isolated_js.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
    webkit_user_content_manager_add_script(record.content, page_side);
    webkit_user_content_manager_add_script(record.content, our_side);
    webkit_user_script_unref(page_side);
    webkit_user_script_unref(our_side);

    webkit_user_content_manager_register_script_message_handler_with_reply(record.content, handler_name, world);
    g_signal_connect(record.content, (std::string("script-message-with-reply-received::") + handler_name).c_str(),
                     G_CALLBACK(on_invoke), &record);
}

} // namespace detail
} // namespace platform::shell
