#pragma once
// Page commands: what a page asks for with window.__kelmoraInvoke(command,
// payload), and how the program answers.
//
// A call reaches the program only after the shell has checked the per-run
// invoke key (a call with a wrong key gets no answer at all) and asked the
// access gate. Commands named "plugin:<plugin>|<command>" go to that plugin,
// never to the page-command handler.
//
// Threads: the access gate and the page-command handler are called on the
// main thread. A Responder may be used, moved and dropped on any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::shell {

class AppHandle;

// Raw bytes sent instead of a JSON value (an ArrayBuffer or typed array).
struct Bytes {
    std::vector<std::uint8_t> data;
    friend bool operator==(const Bytes&, const Bytes&) = default;
};

using Payload = std::variant<nlohmann::json, Bytes>;

struct CommandRequest {
    std::string command;      // as the page passed it
    Payload payload;          // an absent payload arrives as an empty JSON object
    std::string url;          // the calling frame's own address, as that frame sees it
    std::string window_label; // the window holding the calling web view
};

// Answers one call exactly once: the first answer counts, later ones are
// ignored. A call whose every Responder is dropped unanswered is rejected
// with a text saying so, so a page's promise always settles.
class Responder {
  public:
    using Answer = std::variant<nlohmann::json, std::string>; // resolve value, or rejection text
    using Deliver = std::function<void(Answer)>;

    // `deliver` is called once, on whichever thread answers.
    Responder(std::string command, Deliver deliver);

    void resolve(nlohmann::json value) const;
    void reject(std::string text) const;
    bool answered() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// Returns the refusal text for a call that may not go on, none to let it on.
// An empty gate lets every call on.
using AccessGate = std::function<std::optional<std::string>(const CommandRequest&)>;

// Returns true when it handles the command; it then answers through the
// Responder, at once or later from any thread. For false the shell rejects
// the call with "command <name> not found".
using PageCommandHandler = std::function<bool(const AppHandle&, const CommandRequest&, Responder)>;

} // namespace platform::shell
