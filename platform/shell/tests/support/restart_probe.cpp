// A small program in a bundle of its own, for the restart scenario:
//   restart-probe LOG [ARGS...]
// Each start writes a line to LOG. The first start builds an application
// that restarts from another thread once it is set up, noting its run events
// and its clean-up; a later start only notes itself and ends. With
// KELMORA_PROBE_NEXT_BUNDLE naming another bundle, the first start swaps it
// with its own before the restart, as an update's install does.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/bundle.hpp"
#include "platform/shell/app.hpp"
#include "web_test.hpp"

namespace {

std::string log_path;

void note(const std::string& line) {
    std::ofstream(log_path, std::ios::app) << line << "\n";
}

int starts_so_far() {
    std::ifstream in(log_path);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.starts_with("start ");
    return n;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    log_path = argv[1];
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += std::string(i > 1 ? "|" : "") + argv[i];
    const auto exe = platform::current_executable();
    note("start " + (exe ? exe->string() : "?") + " own-session=" + (getsid(0) == getpid() ? "yes" : "no") +
         " args=" + args);
    if (starts_so_far() > 1) return 0;

    using namespace platform::shell;
    kelmora::test::private_environment();
    AppBuilder builder;
    builder.plugin({"cleaner",
                    [](const AppHandle& app) -> platform::Status {
                        app.on_cleanup([] { note("cleanup"); });
                        return {};
                    },
                    {}});
    builder.setup([](const AppHandle& app) -> platform::Status {
        if (const char* next = std::getenv("KELMORA_PROBE_NEXT_BUNDLE"); next && platform::main_bundle()) {
            if (::renameat2(AT_FDCWD, next, AT_FDCWD, platform::main_bundle()->path.c_str(), RENAME_EXCHANGE) != 0)
                note("swap failed");
        }
        std::thread([app] { app.restart(); }).detach();
        return {};
    });
    Context context = kelmora::test::test_context();
    auto app = builder.build(std::move(context));
    if (!app) {
        note("build failed: " + app.error().message);
        return 3;
    }
    const auto error = std::move(*app).run([](const AppHandle&, RunEvent& event) {
        if (event.kind() == RunEvent::Kind::exit_requested)
            note("exit_requested " + std::to_string(event.exit_code().value_or(-1)));
        if (event.kind() == RunEvent::Kind::exit) note("exit " + std::to_string(event.exit_code().value_or(-1)));
    });
    note("run returned: " + error.message);
    return 4;
}
