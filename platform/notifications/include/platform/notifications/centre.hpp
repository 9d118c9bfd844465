#pragma once
// The notification centre: where the program's notifications go, where the
// user's decision about them is kept, and who is told when one is pressed.
//
// Threads: every member may be called from any thread and returns at once.
// Completions run on the centre's own thread, never on the caller's, so a
// caller may block waiting for one. The delegate's methods run on a second
// thread of the centre's own, so a delegate that waits on the centre (or on
// anything that waits on the centre) cannot hold up completions.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::notifications {

// The user's decision as the centre reports it: one of the named values, or
// any other value, which the program does not know and must not read as a
// decision either way.
using AuthorizationStatus = std::int64_t;
namespace status {
inline constexpr AuthorizationStatus not_determined = 0;
inline constexpr AuthorizationStatus denied = 1;
inline constexpr AuthorizationStatus authorized = 2;
inline constexpr AuthorizationStatus provisional = 3;
inline constexpr AuthorizationStatus ephemeral = 4;
} // namespace status

// What a program may ask to do (request_authorization), as bits.
namespace authorization {
inline constexpr unsigned badge = 1;
inline constexpr unsigned sound = 2;
inline constexpr unsigned alert = 4;
} // namespace authorization

// How a notification is presented (Delegate::will_present), as bits.
namespace presentation {
inline constexpr unsigned badge = 1;
inline constexpr unsigned sound = 2;
inline constexpr unsigned alert = 4;
inline constexpr unsigned list = 8;
inline constexpr unsigned banner = 16;
} // namespace presentation

struct Content {
    std::string title;
    std::string body;
    bool sound = false;       // play the default notification sound
    nlohmann::json user_info; // an object handed back on a press; null for none
};

// One notification, delivered at once. A later request with the same
// identifier takes the place of the earlier one.
struct Request {
    std::string identifier;
    Content content;
};

// The user acted on a delivered notification. `action` is "default" for a
// press on the notification itself.
struct Response {
    Request request;
    std::string action;
};

class Delegate {
  public:
    virtual ~Delegate() = default;
    // Asked before a notification is presented; answer with presentation bits.
    // A delegate that never answers keeps the notification from showing.
    virtual void will_present(const Request& request, std::function<void(unsigned options)> done) = 0;
    // The user pressed a notification. Call `done` once the press is handled.
    virtual void did_receive(const Response& response, std::function<void()> done) = 0;
};

class Centre {
  public:
    virtual ~Centre() = default;

    using StatusDone = std::function<void(AuthorizationStatus)>;
    using AuthorizationDone = std::function<void(bool granted, std::optional<std::string> error)>;
    using AddDone = std::function<void(std::optional<std::string> error)>;

    // Reads the user's decision.
    virtual void authorization_status(StatusDone done) = 0;
    // The same read on the calling thread, for a centre that can answer it
    // there; none when it must be asked through `authorization_status`.
    virtual std::optional<AuthorizationStatus> authorization_status_now() { return std::nullopt; }
    // Asks the user while undecided and remembers the answer; answers at once
    // once decided. `granted` is true only when the program may notify.
    virtual void request_authorization(unsigned options, AuthorizationDone done) = 0;
    // Changes the user's decision as the system's notification settings do:
    // no question, and a question still open is answered by it. `done` gets
    // the decision in force afterwards. A centre whose decision lives
    // elsewhere keeps it and answers with it.
    virtual void set_authorization_status(AuthorizationStatus decision, StatusDone done) {
        (void)decision;
        authorization_status(std::move(done));
    }
    // Delivers a notification; `done` gets the centre's description of what
    // went wrong, or nothing.
    virtual void add(Request request, AddDone done) = 0;
    // Replaces the delegate; the centre keeps it alive. Null for none.
    virtual void set_delegate(std::shared_ptr<Delegate> delegate) = 0;
};

} // namespace platform::notifications
