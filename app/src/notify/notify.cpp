#include "notify/notify.hpp"

#include <memory>

namespace notify {

platform::Status notify(std::string id, std::string title, std::string body, std::optional<std::string> href,
                        const system::Host& host) {
    if (system::permission(host) != Permission::Granted) return platform::fail(std::string(switched_off));
    Notice notice{shorten(id, id_limit), shorten(title, title_limit), shorten(body, body_limit), keep_href(href)};
    if (notice.id.empty() || notice.title.empty()) return platform::fail(std::string(needs_name_and_title));
    return system::show(notice, host);
}

namespace {
// Gives its answer exactly once: the word, or "default" when it is dropped
// unanswered (the task failed, or never ran).
class AnswerOnce {
  public:
    explicit AnswerOnce(std::function<void(std::string)> answer) : answer_(std::move(answer)) {}
    AnswerOnce(const AnswerOnce&) = delete;
    AnswerOnce& operator=(const AnswerOnce&) = delete;
    ~AnswerOnce() { give(std::string(word(Permission::Default))); }

    void give(std::string word) {
        auto answer = std::exchange(answer_, nullptr);
        if (!answer) return;
        try {
            answer(std::move(word));
        } catch (...) {
        }
    }

  private:
    std::function<void(std::string)> answer_;
};
} // namespace

void request_notification_permission(std::function<void(std::string)> answer, platform::Runtime& runtime,
                                     const system::Host& host) {
    auto once = std::make_shared<AnswerOnce>(std::move(answer));
    try {
        runtime.spawn_blocking([once, host] { once->give(std::string(word(system::request(host)))); });
    } catch (...) {
        // No thread for it: `once` answers "default" as it goes.
    }
}

} // namespace notify
