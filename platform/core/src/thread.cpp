/*
 * Starts a POSIX thread with a chosen stack size and name, then either detaches it or joins it
 * before returning. The name and body reach the new thread in a heap `Start` that `trampoline`
 * takes over. Until pthread_create succeeds, the caller's unique_ptr still owns it, so every
 * failure path frees it.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace platform {
namespace {

struct Start {
    std::string name;
    std::function<void()> body;
};

void* trampoline(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    // Linux limits thread names to 15 characters plus the terminator, so longer names are cut
    // rather than refused, and an empty name leaves the thread's existing name.
    if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    start->body();
    return nullptr;
}

} // namespace

Status run_thread(std::string name, std::size_t stack_bytes, Join join, std::function<void()> body) {
    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr); err != 0) return fail(std::strerror(err));
    struct AttrGuard {
        pthread_attr_t* attr;
        ~AttrGuard() { pthread_attr_destroy(attr); }
    } guard{&attr};
    if (int err = pthread_attr_setstacksize(&attr, stack_bytes); err != 0)
        return fail(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
    auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
    pthread_t thread;
    if (int err = pthread_create(&thread, &attr, trampoline, start.get()); err != 0)
        return fail(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
    start.release(); // the thread owns it now
    if (join == Join::detach)
        pthread_detach(thread);
    else
        pthread_join(thread, nullptr);
    return {};
}

} // namespace platform
