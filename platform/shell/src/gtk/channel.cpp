// The page-command channel on WebKitGTK. Each web view gets two scripts at
// document start in every frame: the page-side invoke function in the page's
// own world, and our half in an isolated world, the only world that can reach
// the script message handler. Our half posts the call with its frame's real
// address; the core checks it and routes it, and its answer goes back as the
// reply.

#include <nlohmann/json.hpp>

#include "gtk/gobject.hpp"
#include "gtk/scripts.hpp"
#include "gtk/toolkit.hpp"

namespace platform::shell::gtk {
namespace {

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
    Ref<JSCContext> context;
    WebKitScriptMessageReply* reply;

    ~Reply() { webkit_script_message_reply_unref(reply); }
    void send(const std::string& text) {
        auto value = Ref<JSCValue>::adopt(jsc_value_new_string(context.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
    }
};

gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    // The core answers on the main thread alone, once; the reply goes with
    // the function that answers.
    auto answer = std::make_shared<Reply>(Ref<JSCContext>::share(jsc_value_get_context(value)),
                                          webkit_script_message_reply_ref(reply));
    guarded([&] {
        std::string text;
        if (jsc_value_is_string(value)) text = Chars{jsc_value_to_string(value)}.get();
        native->toolkit->app->page_message(native->id, text,
                                           [answer](const std::string& reply_text) { answer->send(reply_text); });
    });
    return TRUE;
}

} // namespace

void Toolkit::setup_channel(NativeWindow& native) {
    const std::string key = nlohmann::json(app->invoke_key).dump();
    const std::string main_js = replace_all(std::string(invoke_main_js), "__KELMORA_INVOKE_KEY__", key);
    const std::string isolated_js = replace_all(std::string(invoke_isolated_js), "__KELMORA_HANDLER__", handler_name);

    WebKitUserScript* page_side = webkit_user_script_new(main_js.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    WebKitUserScript* our_side =
        webkit_user_script_new_for_world(isolated_js.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
    webkit_user_content_manager_add_script(native.content, page_side);
    webkit_user_content_manager_add_script(native.content, our_side);
    webkit_user_script_unref(page_side);
    webkit_user_script_unref(our_side);

    webkit_user_content_manager_register_script_message_handler_with_reply(native.content, handler_name, world);
    g_signal_connect(native.content, (std::string("script-message-with-reply-received::") + handler_name).c_str(),
                     G_CALLBACK(on_invoke), &native);
}

} // namespace platform::shell::gtk
