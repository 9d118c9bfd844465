#include "lib.hpp"

#include <pthread.h>
#include <unistd.h>

#include <optional>

#include "config/record.hpp"
#include "platform/fatal.hpp"
#include "platform/thread.hpp"

namespace {

struct GeneratedContext {
    platform::ConfigRecord record;
    platform::PackageInfo package;
    platform::WindowIcon icon;
};

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

// Made once, on a thread of its own with an 8 MiB stack that is joined at once.
GeneratedContext make_context() {
    std::optional<GeneratedContext> made;
    auto started = platform::run_thread("kelmora-context", context_stack_bytes, platform::Join::wait, [&made] {
        auto package = config::package_info();
        if (!package) platform::fatal("the generated context failed during creation: " + package.error().message);
        made = GeneratedContext{config::record(), std::move(*package), config::default_window_icon()};
    });
    if (!started) platform::fatal("unable to create thread with 8MiB stack: " + started.error().message);
    return std::move(*made);
}

} // namespace

void run() {
    pthread_setname_np(pthread_self(), "kelmora-desktop");
    auto context = make_context();
    (void)context;
    // The shell that runs the application comes with the platform layer.
    for (;;) pause();
}
