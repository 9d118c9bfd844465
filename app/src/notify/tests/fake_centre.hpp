#pragma once
// A notification centre for tests of the calls that wait on one: it answers
// after a set time, or never, from threads of its own, and records what it
// was asked. Answers still due when it goes are given before it goes, into
// callers that may have stopped waiting long ago.

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "notify/system.hpp"
#include "platform/notifications/centre.hpp"

namespace fake {

namespace pn = platform::notifications;
using Delay = std::optional<std::chrono::milliseconds>; // none: never answers
inline constexpr Delay at_once = std::chrono::milliseconds(0);
inline constexpr Delay never = std::nullopt;

class Centre final : public pn::Centre {
  public:
    pn::AuthorizationStatus status = pn::status::authorized;
    Delay status_after = at_once;
    bool granted = true;
    Delay grant_after = at_once;
    std::optional<std::string> add_error;
    Delay add_after = at_once;
    bool reads_in_place = false; // answers the status on the caller's thread

    ~Centre() override {
        for (auto& t : threads_)
            t.join();
    }

    void authorization_status(StatusDone done) override {
        ++status_reads;
        answer(status_after, [done, s = status] { done(s); });
    }
    std::optional<pn::AuthorizationStatus> authorization_status_now() override {
        if (!reads_in_place) return std::nullopt;
        ++status_reads_in_place;
        return status;
    }
    void request_authorization(unsigned options, AuthorizationDone done) override {
        {
            std::lock_guard lock(mutex_);
            asked_options.push_back(options);
        }
        answer(grant_after, [done, g = granted] { done(g, g ? std::nullopt : std::optional<std::string>("no")); });
    }
    void add(pn::Request request, AddDone done) override {
        {
            std::lock_guard lock(mutex_);
            added.push_back(request);
        }
        answer(add_after, [done, e = add_error] { done(e); });
    }
    void set_delegate(std::shared_ptr<pn::Delegate> d) override {
        std::lock_guard lock(mutex_);
        delegate = std::move(d);
    }

    std::vector<pn::Request> requests() {
        std::lock_guard lock(mutex_);
        return added;
    }
    std::shared_ptr<pn::Delegate> current_delegate() {
        std::lock_guard lock(mutex_);
        return delegate;
    }

    std::atomic<int> status_reads{0};
    std::atomic<int> status_reads_in_place{0};
    std::atomic<int> answers_given{0};
    std::vector<unsigned> asked_options;
    std::vector<pn::Request> added;
    std::shared_ptr<pn::Delegate> delegate;

  private:
    void answer(Delay after, std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        if (!after) {
            held_.push_back(std::move(fn)); // kept, so the caller cannot tell it will never come
            return;
        }
        threads_.emplace_back([this, after, fn = std::move(fn)] {
            std::this_thread::sleep_for(*after);
            fn();
            ++answers_given;
        });
    }

    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<std::function<void()>> held_;
};

// A host with the fake as its centre; counts how often the centre is asked for.
struct Host {
    std::shared_ptr<Centre> centre = std::make_shared<Centre>();
    std::shared_ptr<std::atomic<int>> lookups = std::make_shared<std::atomic<int>>(0);
    notify::system::Host host(std::optional<std::string> identifier = "trade.kelmora.test",
                              notify::system::Waits waits = {}) const {
        return {std::move(identifier),
                [c = centre, n = lookups]() -> std::shared_ptr<pn::Centre> {
                    ++*n;
                    return c;
                },
                waits};
    }
};

} // namespace fake
