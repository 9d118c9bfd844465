// The executable's entry.

#include <csignal>

#include "lib.hpp"

int main() {
    // A write to a socket or pipe whose reader has gone must fail with an
    // error, never end the process (the single-instance hand-over relies on it).
    std::signal(SIGPIPE, SIG_IGN);
    run();
}
