#include "notify/notify.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include "notify/lane.hpp"

namespace notify {
namespace {

system::Showing begin_notify(std::string id, std::string title, std::string body, std::optional<std::string> href,
                             const system::Host& host) {
    if (system::permission(host) != Permission::Granted)
        return system::Showing(platform::fail(std::string(switched_off)));
    Notice notice{shorten(id, id_limit), shorten(title, title_limit), shorten(body, body_limit), keep_href(href)};
    if (notice.id.empty() || notice.title.empty())
        return system::Showing(platform::fail(std::string(needs_name_and_title)));
    return system::begin_show(notice, host);
}

// The page's calls go to the centre one by one, in order, on `handing`; the
// waits for the centre's answers follow on `waiting`, in the same order.
// Every wait ends by a deadline set when its call was handed over, so the
// deadlines come in order too and no answer waits behind another beyond its
// own bound. Two threads at most, however many calls a page makes.
struct Lanes {
    Lane handing;
    Lane waiting;
};
Lanes& lanes() {
    static auto* const made = new Lanes; // never destroyed: its threads may outlive main
    return *made;
}

} // namespace

platform::Status notify(std::string id, std::string title, std::string body, std::optional<std::string> href,
                        const system::Host& host) {
    return begin_notify(std::move(id), std::move(title), std::move(body), std::move(href), host).wait();
}

void notify_later(std::string id, std::string title, std::string body, std::optional<std::string> href,
                  std::function<void(platform::Status)> answer, platform::Runtime& runtime, const system::Host& host) {
    lanes().handing.post(runtime, [id = std::move(id), title = std::move(title), body = std::move(body),
                                   href = std::move(href), answer = std::move(answer), &runtime, host]() mutable {
        auto showing = std::make_shared<system::Showing>(
            begin_notify(std::move(id), std::move(title), std::move(body), std::move(href), host));
        lanes().waiting.post(runtime, [showing, answer = std::move(answer)] { answer(showing->wait()); });
    });
}

void permission_later(std::function<void(Permission)> answer, platform::Runtime& runtime, const system::Host& host) {
    lanes().handing.post(runtime, [answer = std::move(answer), host] { answer(system::permission(host)); });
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

// The question on screen and who waits for its answer; one per program.
struct Question {
    std::mutex mutex;
    bool open = false;
    std::vector<std::shared_ptr<AnswerOnce>> waiting;

    static Question& program() {
        static auto* const made = new Question; // never destroyed: see lanes()
        return *made;
    }

    // True when the caller is the first and must ask.
    bool join(std::shared_ptr<AnswerOnce> once) {
        std::lock_guard lock(mutex);
        waiting.push_back(std::move(once));
        return !std::exchange(open, true);
    }

    void close(const std::string& word) {
        std::vector<std::shared_ptr<AnswerOnce>> answered;
        {
            std::lock_guard lock(mutex);
            answered.swap(waiting);
            open = false;
        }
        for (auto& once : answered)
            once->give(word);
    }
};

// Closes the question with the user's word, or with "default" when the
// asking ends without one (it failed, or never ran).
class Asking {
  public:
    Asking() = default;
    Asking(const Asking&) = delete;
    Asking& operator=(const Asking&) = delete;
    ~Asking() { close(std::string(word(Permission::Default))); }

    void close(const std::string& word) {
        if (!std::exchange(closed_, true)) Question::program().close(word);
    }

  private:
    bool closed_ = false;
};

} // namespace

void request_notification_permission(std::function<void(std::string)> answer, platform::Runtime& runtime,
                                     const system::Host& host) {
    if (!Question::program().join(std::make_shared<AnswerOnce>(std::move(answer)))) return;
    auto asking = std::make_shared<Asking>();
    try {
        runtime.spawn_blocking([asking, host] { asking->close(std::string(word(system::request(host)))); });
    } catch (...) {
        // No thread for it: `asking` answers everyone "default" as it goes.
    }
}

} // namespace notify
