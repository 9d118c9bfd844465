// The application's life without the toolkit: the main queue, run events, the
// end of the process and the restart.

#include "core/app_state.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/guarded.hpp"
#include "core/restart.hpp"
#include "platform/bundle.hpp"

extern char** environ;

namespace platform::shell::detail {
namespace {

std::optional<std::string> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Detached in a session of its own; descriptors beyond the standard three
// are not inherited. 0 or the error number of the failure.
int spawn_detached(const std::vector<std::string>& argv) {
    std::vector<char*> c_argv;
    for (const auto& a : argv)
        c_argv.push_back(const_cast<char*>(a.c_str()));
    c_argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    if (int e = posix_spawnattr_init(&attributes); e != 0) return e;
    if (int e = posix_spawn_file_actions_init(&actions); e != 0) {
        posix_spawnattr_destroy(&attributes);
        return e;
    }
    int e = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (e == 0) {
        pid_t child = 0;
        e = posix_spawn(&child, c_argv[0], &actions, &attributes, c_argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return e;
}

int restart_failed(const std::string& why) {
    std::fprintf(stderr, "The program could not be started again: %s\n", why.c_str());
    return 1;
}

} // namespace

AppState::AppState(Context ctx, std::unique_ptr<core::Backend> toolkit)
    : context(std::move(ctx)), backend(std::move(toolkit)), queue([this] {
          // The wake-up holds only a weak reference, so one that runs after
          // the application is gone does nothing.
          backend->post([weak = weak_from_this()] {
              if (auto self = weak.lock()) self->queue.run_pending();
          });
      }) {}

AppState::~AppState() = default;

void AppState::run_on_main(std::function<void()> job) {
    if (on_main_thread()) {
        core::guarded(job);
        return;
    }
    queue.post(std::move(job));
}

WindowEntry* AppState::entry(std::uint64_t id) {
    auto it = entries.find(id);
    return it == entries.end() ? nullptr : &it->second;
}

void AppState::deliver(RunEvent& event) {
    if (!run_handler) return;
    core::guarded([&] { run_handler(handle(), event); });
}

void AppState::activate() {
    if (activated) {
        auto event = RunEvent::reopen();
        deliver(event);
        return;
    }
    activated = true;
    if (setup) {
        Status done = fail("the setup hook ended abnormally");
        try {
            done = setup(handle());
        } catch (...) {
        }
        if (!done) {
            setup_error = Error{"Failed to setup app: error encountered during setup hook: " + done.error().message};
            backend->quit();
            return;
        }
    }
    auto ready = RunEvent::ready();
    deliver(ready);
}

void AppState::request_exit(std::optional<int> code) {
    if (ending) return;
    auto event = RunEvent::exit_requested(code);
    deliver(event);
    if (code == restart_exit_code) finish(restart_exit_code);
    if (event.exit_prevented()) return;
    finish(code.value_or(0));
}

void AppState::finish(int code) {
    ending = true;
    queue.close();
    const bool restart = code == restart_exit_code;
    const int status = restart ? 0 : code;
    auto event = RunEvent::exit(status);
    deliver(event);
    run_cleanups();
    summarise_dropped();
    const int ended = restart ? start_again() : status;
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(ended);
}

void AppState::restart_now() {
    auto event = RunEvent::exit_requested(restart_exit_code);
    deliver(event);
    finish(restart_exit_code);
}

void AppState::run_cleanups() {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(cleanup_mutex);
        actions.swap(cleanups);
    }
    for (auto& action : actions)
        core::guarded(action);
}

int AppState::start_again() {
    // The bundle's place holds what an update has put there by now: the new
    // bundle's own Info.plist names the executable to start. The running
    // executable's path is no fallback: after an update it names the old
    // executable, which is gone.
    const auto& started = platform::main_bundle();
    if (!started) return restart_failed("the program does not run from an application bundle");
    const auto target = core::restart_target(platform::read_bundle(started->path));
    if (!target)
        return restart_failed("the bundle at " + started->path.string() + " names no executable in its Info.plist");
    const auto raw = read_file("/proc/self/cmdline");
    if (int e = spawn_detached(core::restart_argv(*target, core::split_cmdline(raw.value_or("")))); e != 0)
        return restart_failed(target->string() + ": " + std::strerror(e));
    return 0;
}

void AppState::menu_item_chosen(const std::string& id) {
    const AppHandle app = handle();
    for (const auto& listener : menu_listeners)
        core::guarded([&] { listener(app, id); });
}

void AppState::menu_opening() {
    const AppHandle app = handle();
    for (const auto& listener : menu_opening_listeners)
        core::guarded([&] { listener(app); });
}

} // namespace platform::shell::detail
