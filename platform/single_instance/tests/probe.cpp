// Stands in for the program in the process tests.
//
//   single_instance_probe IDENTIFIER [ARGUMENT...]
//
// Prints its outcome as the first line ("handed-over", "primary" or
// "unprotected: <reason>"); as the running copy, one JSON line per hand-over
// received ({"cwd": ..., "args": [...]}). Orders on standard input, one a
// line: "exit N" cleans up and ends with status N; "restart" cleans up and
// starts this program again beside itself, with the same arguments, standard
// input and output, and stays until its own exit; the end of input is
// "exit 0".

#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/single_instance/single_instance.hpp"

namespace si = platform::single_instance;

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[noreturn]] void follow_orders(si::Primary* primary, char** argv) {
    std::string order;
    while (std::getline(std::cin, order)) {
        if (order == "restart") {
            if (primary) primary->clean_up();
            pid_t pid;
            if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) say("restart failed");
            continue;
        }
        if (order.starts_with("exit ")) {
            if (primary) primary->clean_up();
            std::_Exit(std::stoi(order.substr(5)));
        }
    }
    if (primary) primary->clean_up();
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IDENTIFIER [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    auto outcome = si::acquire(argv[1]);
    if (std::holds_alternative<si::HandedOver>(outcome)) {
        say("handed-over");
        return 0;
    }
    if (auto* unprotected = std::get_if<si::Unprotected>(&outcome)) {
        say("unprotected: " + unprotected->reason);
        follow_orders(nullptr, argv);
    }
    auto& primary = std::get<si::Primary>(outcome);
    say("primary");
    primary.start_listener([](std::vector<std::string> args, std::string cwd) {
        say(nlohmann::json{{"cwd", cwd}, {"args", args}}.dump());
    });
    follow_orders(&primary, argv);
}
