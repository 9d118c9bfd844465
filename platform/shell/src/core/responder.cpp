#include <atomic>

#include "platform/shell/command.hpp"

namespace platform::shell {

// Shared by every copy of a Responder; the last copy to go answers for a call
// that nobody answered, so the page's promise never hangs.
struct Responder::State {
    std::string command;
    Deliver deliver;
    std::atomic<bool> answered{false};

    void answer(Answer value) {
        if (answered.exchange(true)) return;
        try {
            deliver(std::move(value));
        } catch (...) {
            // Delivery posts to the main thread; a failure there loses only this answer.
        }
    }

    ~State() { answer(std::string("command " + command + " was dropped without an answer")); }
};

Responder::Responder(std::string command, Deliver deliver)
    : state_(std::make_shared<State>(std::move(command), std::move(deliver))) {}

void Responder::resolve(nlohmann::json value) const {
    state_->answer(std::move(value));
}
void Responder::reject(std::string text) const {
    state_->answer(std::move(text));
}
bool Responder::answered() const {
    return state_->answered.load();
}

} // namespace platform::shell
