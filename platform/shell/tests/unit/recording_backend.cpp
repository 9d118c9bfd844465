/*
 * Defines the recording backend's out-of-line members and makes AppBuilder::build always run on
 * it, so every application a unit test builds records instead of opening windows. The static last
 * is set before the backend is handed over, which is how tests reach the backend of the newest
 * build.
 */
#include "recording_backend.hpp"

namespace platform::shell {
namespace test {

RecordingBackend* RecordingBackend::last = nullptr;

void RecordingBackend::run_posted() {
    for (;;) {
        std::vector<std::function<void()>> jobs;
        {
            std::lock_guard lock(posted_mutex);
            // Swapping under the lock and running the jobs outside it lets a job post more work
            // without deadlocking; the loop picks that up on its next pass and returns only once a
            // pass finds the queue empty.
            jobs.swap(posted);
        }
        if (jobs.empty()) return;
        for (auto& job : jobs)
            job();
    }
}

Status RecordingBackend::start(detail::AppState& state) {
    app = &state;
    calls.push_back("start");
    return {};
}

void RecordingBackend::post(std::function<void()> job) {
    std::lock_guard lock(posted_mutex);
    posted.push_back(std::move(job));
}

void RecordingBackend::create_window(const core::WindowPlan& plan) {
    record("create " + plan.address, plan.id);
    made.push_back(plan);
}

void RecordingBackend::destroy(std::uint64_t id) {
    record("destroy", id);
    // Reports the destruction back to the application state at once, as a toolkit would once a
    // window is gone, so the core drops the window.
    app->window_destroyed(id);
}

void RecordingBackend::eval(std::uint64_t id, const std::string& script,
                            std::function<void(Result<std::string>)> done) {
    record("eval " + script, id);
    // Each eval is answered at once with the text null, so callers waiting on done never hang.
    if (done) done(std::string("null"));
}

void RecordingBackend::set_menu(const MenuBar& bar) {
    calls.push_back("set_menu " + std::to_string(bar.submenus.size()));
}

} // namespace test

// This program's backend.
Result<App> AppBuilder::build(Context context) {
    auto made = std::make_unique<test::RecordingBackend>();
    test::RecordingBackend::last = made.get();
    return build_on(std::move(context), std::move(made));
}

} // namespace platform::shell
