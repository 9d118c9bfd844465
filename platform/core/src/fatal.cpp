#include "platform/fatal.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {

[[noreturn]] void fatal(std::string_view message, std::source_location where) {
    // The thread the process started on carries the executable's name, which
    // says nothing about the thread; it is the one whose id is the process's.
    std::string thread = "main";
    if (::gettid() != ::getpid()) {
        char name[32] = "<unnamed>";
        (void)pthread_getname_np(pthread_self(), name, sizeof name); // on failure: "<unnamed>"
        thread = name;
    }
    std::fprintf(stderr,
                 "thread '%s' stopped at %s:%u:%u:\n%.*s\n"
                 "note: run the program under gdb and break on platform::fatal for a backtrace\n",
                 thread.c_str(), where.file_name(), static_cast<unsigned>(where.line()),
                 static_cast<unsigned>(where.column()), static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(fatal_exit_status);
}

} // namespace platform
