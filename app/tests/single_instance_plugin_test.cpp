// The single-instance plugin in a built application: the running copy hands
// each hand-over to the callback with the app handle, and its clean-up, the
// first one registered, removes the socket file at an exit with a code,
// before any later clean-up runs.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/single_instance/single_instance.hpp"
#include "platform/single_instance/socket_path.hpp"
#include "single_instance_plugin.hpp"
#include "web_test.hpp"

namespace kelmora::test {
namespace {

namespace fs = std::filesystem;
namespace si = platform::single_instance;
using namespace platform::shell;

// One identifier per test run, so runs side by side never meet.
std::string identifier() {
    static const std::string id = [] {
        if (const char* inherited = getenv("KELMORA_SI_TEST_ID")) return std::string(inherited);
        const std::string made = "test.kelmora.si-plugin." + std::to_string(getpid());
        setenv("KELMORA_SI_TEST_ID", made.c_str(), 1); // the child sees the parent's
        return made;
    }();
    return id;
}

fs::path log_file() {
    return fs::temp_directory_path() / (identifier() + ".log");
}

void note(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::ofstream(log_file(), std::ios::app) << line << "\n";
}

std::vector<std::string> notes() {
    std::ifstream in(log_file());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

bool socket_exists() {
    struct stat info {};
    return lstat(si::socket_path(identifier()).c_str(), &info) == 0;
}

void exit_with_a_code_scenario() {
    private_environment();
    // Decided before the build, as the executable does.
    auto role = si::decide(identifier());
    ASSERT_TRUE(std::holds_alternative<si::Claim>(role));
    EXPECT_FALSE(socket_exists()) << "the socket appears during the build, not before";
    AppBuilder builder;
    builder.plugin(single_instance_plugin(std::move(std::get<si::Claim>(role)),
                                          [](const AppHandle& app, std::vector<std::string> args, std::string cwd) {
                                              std::string line = "hand-over in " + cwd + ":";
                                              for (const auto& arg : args)
                                                  line += " [" + arg + "]";
                                              note(line + (app.try_state<int>() ? " with the app" : ""));
                                          }));
    builder.manage(42);
    run_scenario(std::move(builder), [](const AppHandle& app) {
        // Registered after the plugin's own clean-up, so it runs after it.
        app.on_cleanup([] { note(socket_exists() ? "later clean-up: socket there" : "later clean-up: socket gone"); });
        EXPECT_TRUE(socket_exists());
        // What a second start does, from this process: it is the same user.
        const auto second = si::acquire(identifier(), si::HandOver{"/some/dir", {"kelmora-desktop", "", "-x"}});
        EXPECT_TRUE(std::holds_alternative<si::HandedOver>(second));
        EXPECT_TRUE(eventually([] { return notes().size() == 1; }));
        app.exit(report_child_failures() > 0 ? 1 : 5);
    });
}

TEST(SingleInstancePlugin, HandsEachHandOverToTheCallbackAndRemovesTheSocketFirstAtAnExitWithACode) {
    std::error_code ignored;
    fs::remove(log_file(), ignored);
    EXPECT_EXIT(exit_with_a_code_scenario(), ::testing::ExitedWithCode(5), "");
    EXPECT_EQ(notes(), (std::vector<std::string>{"hand-over in /some/dir: [kelmora-desktop] [] [-x] with the app",
                                                 "later clean-up: socket gone"}));
    EXPECT_FALSE(socket_exists());
    fs::remove(log_file(), ignored);
}

} // namespace
} // namespace kelmora::test
