// The fatal report names the failing thread: "main" for the thread the process
// started on, whatever the system calls it, and its own name for any other.

#include <pthread.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/fatal.hpp"

namespace {

// Stops the process from a thread named `name`; an empty name stops it from
// the main thread, renamed first as a program renamed on disk would be.
void stop_named(const char* name) {
    if (*name == '\0') {
        pthread_setname_np(pthread_self(), "renamed-program");
        platform::fatal("stopped on purpose");
    }
    std::thread other([name] {
        pthread_setname_np(pthread_self(), name);
        platform::fatal("stopped on purpose");
    });
    other.join();
}

struct Case {
    const char* thread_name;
    const char* reported;
};

TEST(Fatal, NamesTheFailingThread) {
    const Case cases[] = {
        {"", "thread 'main' stopped at .*fatal_test.cpp:[0-9]+:[0-9]+:\nstopped on purpose\nnote: "},
        {"kelmora-update", "thread 'kelmora-update' stopped at .*\nstopped on purpose\n"},
        // A worker that happens to carry the program's name is still not main.
        {"kelmora-desktop", "thread 'kelmora-desktop' stopped at "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.thread_name);
        EXPECT_EXIT(stop_named(c.thread_name), testing::ExitedWithCode(platform::fatal_exit_status), c.reported);
    }
}

} // namespace
