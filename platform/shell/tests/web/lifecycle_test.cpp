// The application's life: the build and its failures, plugins in order,
// managed state, posting to the main thread, run events, exit codes, the
// clean-up, termination signals and Quit, and a failing setup hook.

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "web_test.hpp"

namespace kelmora::test {
namespace {

namespace fs = std::filesystem;
using namespace platform::shell;

// One line per happening, written by the child, read by the test afterwards.
void note(const fs::path& log, const std::string& line) {
    // Shared by every call in the process, so lines noted from different threads never interleave;
    // each call reopens the file in append mode and keeps earlier lines.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::ofstream(log, std::ios::app) << line << "\n";
}

// A log that was never written reads as no lines, since the stream fails to open and the first
// getline already returns false.
std::vector<std::string> lines_of(const fs::path& log) {
    std::ifstream in(log);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string describe(const RunEvent& event) {
    // Events that carry no code show "none", so a refused request without a code logs as
    // "exit_requested none".
    const auto code = event.exit_code() ? std::to_string(*event.exit_code()) : std::string("none");
    switch (event.kind()) {
    case RunEvent::Kind::ready:
        return "ready";
    case RunEvent::Kind::exit_requested:
        return "exit_requested " + code;
    case RunEvent::Kind::exit:
        return "exit " + code;
    case RunEvent::Kind::reopen:
        return "reopen";
    }
    return "?";
}

// The child process runs the test's body again up to its death test, so the
// folder for the logs is handed down through the environment it inherits.
fs::path fresh_log(const std::string& name) {
    // Only the parent finds the variable unset and makes the folder; mkdtemp fills in the XXXXXX
    // of the buffer in place, which is why the pattern's own data is passed and then exported.
    if (!getenv("KELMORA_LIFE_DIR")) {
        std::string pattern = (fs::temp_directory_path() / "kelmora-shell-life-XXXXXX").string();
        EXPECT_TRUE(mkdtemp(pattern.data()));
        setenv("KELMORA_LIFE_DIR", pattern.c_str(), 1);
    }
    const fs::path log = fs::path(getenv("KELMORA_LIFE_DIR")) / name;
    // Clears lines from an earlier run with the same name; the child also calls this before
    // anything is noted, so nothing of its own run is lost.
    fs::remove(log);
    return log;
}

// Two plugins that note their initialisation and register a clean-up each,
// and a run-event handler that notes every event and refuses exit requests
// without a code, as the program does.
AppBuilder noting_builder(const fs::path& log) {
    AppBuilder builder;
    // Registered in this order; the expected logs show both the initialisations and the clean-ups
    // running first, then second.
    for (const char* name : {"first", "second"})
        builder.plugin({name,
                        [log, name = std::string(name)](const AppHandle& app) -> platform::Status {
                            note(log, "init " + name);
                            // The clean-up is registered only inside the plugin's initialisation,
                            // so a plugin that never initialises notes no clean-up line.
                            app.on_cleanup([log, name] { note(log, "cleanup " + name); });
                            return {};
                        },
                        {}});
    return builder;
}

RunEventHandler noting_handler(const fs::path& log) {
    return [log](const AppHandle&, RunEvent& event) {
        note(log, describe(event));
        // A request with a code, such as the 7 from app.exit, passes; only the code-less one,
        // which closing the last window raises, is prevented.
        if (event.kind() == RunEvent::Kind::exit_requested && !event.exit_code()) event.prevent_exit();
    };
}

bool log_has(const fs::path& log, const std::string& line) {
    // Rereads the whole log on every try, so the line counts as soon as any thread has written it,
    // until eventually stops trying.
    return eventually([&] {
        const auto lines = lines_of(log);
        return std::ranges::find(lines, line) != lines.end();
    });
}

// ---------------------------------------------------------------------------

void exit_scenario(fs::path log) {
    private_environment();
    run_scenario(
        noting_builder(log),
        [log](const AppHandle& app) {
            auto only = WindowBuilder(app, "only", WindowUrl::app("index.html")).build();
            ASSERT_TRUE(only);
            // Destroying the only window raises the code-less exit request that the handler
            // refuses.
            only->destroy();
            // The last window gone asks to exit without a code; refused.
            ASSERT_TRUE(log_has(log, "exit_requested none"));
            // A second window can still be built, which shows the refusal kept the application
            // running.
            EXPECT_TRUE(WindowBuilder(app, "again", WindowUrl::app("index.html")).build()) << "still running";
            // Any failure reported so far turns the status into 1, so the parent's check for 7
            // fails instead of passing.
            app.exit(report_child_failures() > 0 ? 1 : 7);
        },
        noting_handler(log));
}

TEST(Lifecycle, ExitRequestsRunEventsAndTheCleanUpInOrder) {
    const fs::path log = fresh_log("exit");
    // The expected log runs: refused request, request with 7, exit event with 7, then the
    // clean-ups in plugin order.
    EXPECT_EXIT(exit_scenario(log), ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(lines_of(log),
              (std::vector<std::string>{"init first", "init second", "ready", "exit_requested none", "exit_requested 7",
                                        "exit 7", "cleanup first", "cleanup second"}));
    fs::remove_all(log.parent_path());
}

// ---------------------------------------------------------------------------

void quit_scenario(fs::path log, int signal) {
    private_environment();
    run_scenario(
        noting_builder(log),
        [signal](const AppHandle& app) {
            ASSERT_TRUE(WindowBuilder(app, "main", WindowUrl::app("index.html")).build());
            // With failures already reported, no quit is sent.
            if (report_child_failures() > 0) return;
            if (signal != 0) {
                // The signal goes to this process itself; the test expects status 0 and an "exit
                // 0" event with no exit request before it.
                kill(getpid(), signal);
            } else {
                // The application's action group is touched only from the main thread, so
                // activating Quit is posted there rather than done on this thread.
                app.post([] {
                    g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()), "quit", nullptr);
                });
            }
            // Never returns, so the status can only come from the quit path itself.
            for (;;)
                std::this_thread::sleep_for(1s); // the process ends under us
        },
        noting_handler(log));
}

TEST(Lifecycle, QuitAndTheSessionsEndFinishAtOnceWithStatusZero) {
    // 0 stands for the menu's Quit; the others are how a session ends.
    for (int signal : {0, SIGTERM, SIGHUP, SIGINT}) {
        // Each case gets its own log, named after its number.
        const fs::path log = fresh_log("quit-" + std::to_string(signal));
        // Each pass is a separate EXPECT_EXIT and so a separate child.
        EXPECT_EXIT(quit_scenario(log, signal), ::testing::ExitedWithCode(0), "") << "signal " << signal;
        // No exit_requested line appears, so neither Quit nor these signals pass through the
        // request the handler could refuse.
        EXPECT_EQ(lines_of(log), (std::vector<std::string>{"init first", "init second", "ready", "exit 0",
                                                           "cleanup first", "cleanup second"}))
            << "signal " << signal;
    }
}

// ---------------------------------------------------------------------------

void setup_failure_scenario(fs::path log) {
    private_environment();
    collect_child_failures();
    AppBuilder builder = noting_builder(log);
    builder.setup([log](const AppHandle&) -> platform::Status {
        note(log, "setup");
        return platform::fail("the menu cannot be installed");
    });
    auto app = builder.build(test_context());
    ASSERT_TRUE(app) << app.error().message;
    // The failed setup comes back from run as an Error value rather than ending the process, so
    // its message can be checked here.
    const platform::Error error = std::move(*app).run(noting_handler(log));
    EXPECT_EQ(error.message, "Failed to setup app: error encountered during setup hook: the menu cannot be installed");
    // The death test expects this child to end with status 0 after the checks above.
    end_child();
}

TEST(Lifecycle, AFailingSetupHookEndsStartUpWithTheShellsMessageAfterTheCleanUp) {
    const fs::path log = fresh_log("setup");
    // Clean-ups still run, in plugin order, after the hook fails.
    EXPECT_EXIT(setup_failure_scenario(log), ::testing::ExitedWithCode(0), "");
    // No ready event: the run-event handler sees nothing before the hook ends.
    EXPECT_EQ(lines_of(log),
              (std::vector<std::string>{"init first", "init second", "setup", "cleanup first", "cleanup second"}));
}

// ---------------------------------------------------------------------------

void build_failures_scenario(fs::path log) {
    private_environment();
    collect_child_failures();
    {
        AppBuilder builder;
        // Two values of one type, int, make that type managed twice, so build fails.
        builder.manage(1).manage(2);
        auto app = builder.build(test_context());
        ASSERT_FALSE(app);
        EXPECT_NE(app.error().message.find("managed twice"), std::string::npos) << app.error().message;
    }
    {
        AppBuilder builder;
        for (const char* name : {"a", "b", "c"})
            builder.plugin({name,
                            [log, name = std::string(name)](const AppHandle&) -> platform::Status {
                                note(log, "init " + name);
                                // b fails, so c is never initialised and the log ends at "init b".
                                if (name == "b") return platform::fail("its socket is taken");
                                return {};
                            },
                            {}});
        auto app = builder.build(test_context());
        ASSERT_FALSE(app);
        EXPECT_EQ(app.error().message, "plugin b failed to initialise: its socket is taken");
    }
    end_child();
}

TEST(Lifecycle, BuildFailuresAreReportedAndStopThePluginsThatFollow) {
    const fs::path log = fresh_log("build");
    EXPECT_EXIT(build_failures_scenario(log), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(lines_of(log), (std::vector<std::string>{"init a", "init b"}));
}

// ---------------------------------------------------------------------------

struct Counter {
    // Atomic because the same object is written from the driver's thread and reached from jobs on
    // the main thread.
    std::atomic<int> value{0};
};

void state_and_posting_scenario() {
    private_environment();
    AppBuilder builder;
    // Counter holds an atomic and so can be neither copied nor moved, which is why it is built in
    // place with manage_new.
    builder.manage_new<Counter>().manage(std::string("shared text"));
    run_scenario(std::move(builder), [](const AppHandle& app) {
        Counter& here = app.state<Counter>();
        here.value = 5;
        std::promise<Counter*> there;
        app.post([&] { there.set_value(&app.state<Counter>()); });
        // Equal addresses show both threads reach one managed object.
        EXPECT_EQ(there.get_future().get(), &here);
        EXPECT_EQ(app.state<std::string>(), "shared text");
        // try_state gives null for a type never managed, whereas state<T> stops the process, as
        // the last test shows.
        EXPECT_EQ(app.try_state<double>(), nullptr);

        // Jobs from this thread run on the main thread in the order posted; a
        // job posted on the main thread runs at once.
        auto order = std::make_shared<std::vector<int>>();
        auto done = std::make_shared<std::promise<void>>();
        for (int i = 0; i < 100; ++i)
            app.post([app, order, i] {
                EXPECT_TRUE(app.on_main_thread());
                order->push_back(i);
            });
        // Posted last, so it runs after the 100 jobs; the job it posts from the main thread runs
        // at once, so -1 lands at index 100 before -2 at 101, giving 102 entries.
        app.post([app, order, done] {
            app.post([order] { order->push_back(-1); });
            order->push_back(-2);
            done->set_value();
        });
        // Waiting for this last job is enough, since the earlier jobs ran before it in posting
        // order.
        done->get_future().wait();
        ASSERT_EQ(order->size(), 102u);
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ((*order)[i], i);
        EXPECT_EQ((*order)[100], -1);
        EXPECT_EQ((*order)[101], -2);

        // The data folder is the identifier under XDG_DATA_HOME.
        EXPECT_EQ(app.data_dir(), fs::path(getenv("XDG_DATA_HOME")) / "test.kelmora.shell");
        EXPECT_EQ(app.config().identifier, "test.kelmora.shell");
        EXPECT_EQ(app.package_info().version.to_string(), "1.2.3");
    });
}

TEST(Lifecycle, ManagedStateByTypeAndJobsPostedToTheMainThread) {
    KELMORA_IN_CHILD(state_and_posting_scenario());
}

void missing_state_scenario() {
    private_environment();
    // double is never managed, so state<double> stops the process with status 101 and the message
    // the test matches.
    run_scenario(AppBuilder(), [](const AppHandle& app) { app.state<double>(); });
}

TEST(Lifecycle, ReadingStateThatWasNeverManagedIsAFatalStop) {
    EXPECT_EXIT(missing_state_scenario(), ::testing::ExitedWithCode(101), "state of type .* is not managed");
}

} // namespace
} // namespace kelmora::test
