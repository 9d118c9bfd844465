#include "commands.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "notify/notify.hpp"
#include "notify/records.hpp"
#include "platform/command_args.hpp"

namespace {

namespace ps = platform::shell;
namespace args = platform::command_args;
using nlohmann::json;

// The page's payload as the argument reader takes it, holding only the keys
// a command reads: the rest of what a page sends is never copied. Of a value
// that is not text the reader needs only its type, so an array or object
// comes over empty, and nothing the page nested is walked again.
args::Payload arguments_of(const ps::Payload& payload, std::initializer_list<std::string_view> keys) {
    if (std::holds_alternative<ps::Bytes>(payload)) return args::Bytes{};
    const json& sent = std::get<json>(payload);
    json taken = json::object();
    if (sent.is_object()) {
        for (std::string_view key : keys)
            if (auto it = sent.find(key); it != sent.end())
                taken[std::string(key)] = it->is_structured() ? json(it->type()) : *it;
    }
    return taken;
}

// Takes "id", "title", "body" and "href" in that order; the first that
// cannot be taken ends the command before anything is shown.
void notify_command(const ps::CommandRequest& request, const ps::Responder& responder,
                    const CommandServices& services) {
    const std::string_view name = request.command;
    const auto payload = arguments_of(request.payload, {"id", "title", "body", "href"});
    auto id = args::required_text(payload, name, "id");
    if (!id) return responder.reject(id.error().message);
    auto title = args::required_text(payload, name, "title");
    if (!title) return responder.reject(title.error().message);
    auto body = args::required_text(payload, name, "body");
    if (!body) return responder.reject(body.error().message);
    auto href = args::optional_text(payload, name, "href");
    if (!href) return responder.reject(href.error().message);

    auto shown = notify::notify(std::move(*id), std::move(*title), std::move(*body), std::move(*href), services.host);
    if (shown) return responder.resolve(nullptr);
    responder.reject(shown.error().message);
}

void permission_command(const ps::Responder& responder, const CommandServices& services) {
    responder.resolve(std::string(notify::word(notify::system::permission(services.host))));
}

// Leaves the calling thread at once; the user's answer may take minutes.
void request_permission_command(ps::Responder responder, const CommandServices& services) {
    notify::request_notification_permission(
        [responder = std::move(responder)](std::string word) { responder.resolve(std::move(word)); }, services.runtime,
        services.host);
}

} // namespace

bool dispatch_page_command(const ps::CommandRequest& request, ps::Responder responder,
                           const CommandServices& services) {
    if (request.command == "notify") {
        notify_command(request, responder, services);
    } else if (request.command == "notification_permission") {
        permission_command(responder, services);
    } else if (request.command == "request_notification_permission") {
        request_permission_command(std::move(responder), services);
    } else {
        return false;
    }
    return true;
}

bool on_page_command(const ps::AppHandle& app, const ps::CommandRequest& request, ps::Responder responder) {
    return dispatch_page_command(request, std::move(responder), {notify::system::process_host(), app.runtime()});
}
