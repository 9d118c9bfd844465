#pragma once
// A backend without a toolkit for the core's unit tests: it records what the
// core asks of it, keeps what is posted to the main thread until the test
// runs it, and gives the test the application state it was started with.
// The test's own thread is the main thread.

#include <functional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/backend.hpp"

namespace platform::shell::test {

struct RecordingBackend final : core::Backend {
    detail::AppState* app = nullptr;
    std::vector<std::string> calls;
    std::vector<core::WindowPlan> made;
    std::vector<std::function<void()>> posted; // guarded by posted_mutex
    std::mutex posted_mutex;

    // The one the last build made.
    static RecordingBackend* last;

    // Runs what was posted, also what that posts, until nothing is left.
    void run_posted();

    Status start(detail::AppState& state) override;
    void run() override { calls.push_back("run"); }
    void quit() override { calls.push_back("quit"); }
    void post(std::function<void()> job) override;
    void create_window(const core::WindowPlan& plan) override;
    void show(std::uint64_t id) override { record("show", id); }
    void hide(std::uint64_t id) override { record("hide", id); }
    void unminimize(std::uint64_t id) override { record("unminimize", id); }
    void focus(std::uint64_t id) override { record("focus", id); }
    void close(std::uint64_t id) override { record("close", id); }
    void destroy(std::uint64_t id) override;
    void eval(std::uint64_t id, const std::string& script, std::function<void(Result<std::string>)> done) override;
    void navigate(std::uint64_t id, const std::string& url) override { record("navigate " + url, id); }
    bool is_visible(std::uint64_t) override { return true; }
    bool is_focused(std::uint64_t) override { return false; }
    std::string url(std::uint64_t) override { return {}; }
    void set_menu(const MenuBar& bar) override;
    void set_checked(const std::string& id, bool checked) override {
        calls.push_back("set_checked " + id + (checked ? " on" : " off"));
    }

  private:
    void record(const std::string& what, std::uint64_t id) { calls.push_back(what + " " + std::to_string(id)); }
};

} // namespace platform::shell::test
