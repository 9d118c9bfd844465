// The update pass against fakes for the updater, the main window and the
// notification centre, which write what is asked of them, in order, into
// one log.
#include "updater/pass.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace updater {
namespace {

using namespace std::chrono_literals;
using notify::Permission;
using platform::updater::Stage;
using Log = std::vector<std::string>;

// The update the fake check finds: version 0.1.2 over the installed 0.1.1, which is why the logs
// read "download 0.1.2" and "install 0.1.2". The download URL and signature are only carried
// along; no fake reads them.
Update newer() {
    Update u;
    u.version = *platform::Version::parse("0.1.2");
    u.current_version = *platform::Version::parse("0.1.1");
    u.download_url = "https://updates.example/package.tar.gz";
    u.signature = "c2ln";
    return u;
}

// What the fake download returns. It is later compared with what install receives, to show that
// the pass hands over the downloaded bytes unchanged.
const Package package_bytes = {0x1f, 0x8b, 0x08, 0x00};

// Failures differ only by stage, so an expected error and a real one compare equal exactly when
// the stages match.
UpdateError error_at(Stage stage) {
    return {stage, "refused"};
}

// What the fakes answer; everything succeeds and finds an update unless a
// case says otherwise.
struct Answers {
    // When set, the updater factory fails before any check is made.
    std::optional<UpdateError> updater_fails;
    UpdateResult<std::optional<Update>> check = std::optional<Update>(newer());
    UpdateResult<Package> download = package_bytes;
    UpdateResult<void> install = {};
    // The main window's answers in turn; the last one stays.
    std::deque<bool> showing = {false};
    // Whether a link window shows, for the looks while the package waits, in
    // turn; the last one stays.
    std::deque<bool> links = {false};
    Permission permission = Permission::Granted;

    // Each setter returns *this, so a case can chain them, as in
    // Answers().window(...).permitted(...).
    Answers& no_updater(UpdateError e) { return updater_fails = e, *this; }
    Answers& checked(UpdateResult<std::optional<Update>> r) { return check = std::move(r), *this; }
    Answers& downloaded(UpdateResult<Package> r) { return download = std::move(r), *this; }
    Answers& installed(UpdateResult<void> r) { return install = std::move(r), *this; }
    Answers& window(std::deque<bool> answers) { return showing = std::move(answers), *this; }
    Answers& link_window(std::deque<bool> answers) { return links = std::move(answers), *this; }
    Answers& permitted(Permission p) { return permission = p, *this; }
};

// One object plays both the main window and the notification centre, and it makes the fake
// updater. Every call therefore lands in one log in the order the pass makes it.
struct World final : MainWindow, Notices {
    explicit World(Answers a) : answers(std::move(a)) {}

    struct FakeUpdates final : Updates {
        explicit FakeUpdates(World& w) : world(w) {}
        UpdateResult<std::optional<Update>> check() override {
            world.log.push_back("check");
            return world.answers.check;
        }
        UpdateResult<Package> download(const Update& update) override {
            world.log.push_back("download " + update.version.to_string());
            return world.answers.download;
        }
        UpdateResult<void> install(const Update& update, std::span<const std::uint8_t> package) override {
            world.log.push_back("install " + update.version.to_string());
            // Copies the span, because the pass empties its package right after install returns.
            world.installed = Package(package.begin(), package.end());
            return world.answers.install;
        }
        World& world;
    };

    // Takes the front answer, but pops it only when it is not the last one. So {true, true, false}
    // answers true, true, and then false for ever after.
    static bool next(std::deque<bool>& answers) {
        const bool now = answers.front();
        if (answers.size() > 1) answers.pop_front();
        return now;
    }
    bool showing() override {
        const bool now = next(answers.showing);
        log.push_back(now ? "showing" : "not showing");
        return now;
    }
    // Each look draws from both queues, and the main window's queue is also drawn by showing().
    // With shows_for(2) = {true, true, false}, the announce takes the first true and the first
    // look takes the second, which leads to one sleep. The next look gets false. When both windows
    // show, the log line names the main window.
    bool any_showing() override {
        const bool main = next(answers.showing);
        const bool link = next(answers.links);
        log.push_back(main ? "showing" : link ? "a link window showing" : "not showing");
        return main || link;
    }
    void open_hidden_next_time() override { log.push_back("marker"); }
    Permission permission() override {
        log.push_back(std::string("permission ") + std::string(notify::word(answers.permission)));
        return answers.permission;
    }
    void show(const notify::Notice& notice) override {
        log.push_back("notice " + notice.id);
        shown.push_back(notice);
    }

    // Wires the pass to this world. The factory, sleep and restart only write to the log, so a
    // pass runs at once, and restart returns, which lets the pass end in PassEnd::restarting.
    PassParts parts() {
        return PassParts{
            .updater = [this]() -> UpdateResult<std::unique_ptr<Updates>> {
                log.push_back("updater");
                if (answers.updater_fails) return std::unexpected(*answers.updater_fails);
                return std::make_unique<FakeUpdates>(*this);
            },
            .window = *this,
            .notices = *this,
            .sleep = [this](std::chrono::milliseconds d) { log.push_back("sleep " + std::to_string(d.count())); },
            .restart = [this] { log.push_back("restart"); },
            .close_poll = 30s,
        };
    }

    Answers answers;
    Log log;
    std::vector<notify::Notice> shown;
    std::optional<Package> installed;
};

// The log up to the download, which every pass with an update shares.
Log fetched(Log rest) {
    Log out = {"updater", "check", "download 0.1.2"};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// Yields `looks` trues followed by one false. The announce uses one true, so the waiting loop
// sleeps looks - 1 times; for example, 2 looks give one "sleep 30000".
std::deque<bool> shows_for(int looks) {
    std::deque<bool> out(static_cast<std::size_t>(looks), true);
    out.push_back(false);
    return out;
}

// Each case sets the fakes' answers and expects the exact call log and result. The log shows both
// the order of calls and what is skipped. No permission is read while the window is hidden. A
// failed install still leaves the marker but no restart. A hidden main window with a link window
// showing gets no notice, yet the install waits until the link window goes.
TEST(UpdatePass, StepsInOrder) {
    struct Case {
        const char* name;
        Answers answers;
        Log log;
        UpdateResult<PassEnd> result;
    };
    const Case cases[] = {
        {"no newer version", Answers().checked(std::nullopt), {"updater", "check"}, PassEnd::no_update},
        {"no updater",
         Answers().no_updater(error_at(Stage::settings)),
         {"updater"},
         std::unexpected(error_at(Stage::settings))},
        {"the check fails",
         Answers().checked(std::unexpected(error_at(Stage::network))),
         {"updater", "check"},
         std::unexpected(error_at(Stage::network))},
        {"the signature does not hold", Answers().downloaded(std::unexpected(error_at(Stage::signature))), fetched({}),
         std::unexpected(error_at(Stage::signature))},
        {"window hidden: no permission read, installed at once", Answers().window({false}),
         fetched({"not showing", "not showing", "marker", "install 0.1.2", "restart"}), PassEnd::restarting},
        {"showing, permission default: no notice", Answers().window(shows_for(2)).permitted(Permission::Default),
         fetched({"showing", "permission default", "showing", "sleep 30000", "not showing", "marker", "install 0.1.2",
                  "restart"}),
         PassEnd::restarting},
        {"showing, permission denied: no notice", Answers().window(shows_for(2)).permitted(Permission::Denied),
         fetched({"showing", "permission denied", "showing", "sleep 30000", "not showing", "marker", "install 0.1.2",
                  "restart"}),
         PassEnd::restarting},
        {"showing, permission granted: one notice", Answers().window(shows_for(2)),
         fetched({"showing", "permission granted", "notice new-version", "showing", "sleep 30000", "not showing",
                  "marker", "install 0.1.2", "restart"}),
         PassEnd::restarting},
        {"hidden after the notice: installed without a sleep", Answers().window(shows_for(1)),
         fetched({"showing", "permission granted", "notice new-version", "not showing", "marker", "install 0.1.2",
                  "restart"}),
         PassEnd::restarting},
        {"closed during the second sleep: installed after it", Answers().window(shows_for(3)),
         fetched({"showing", "permission granted", "notice new-version", "showing", "sleep 30000", "showing",
                  "sleep 30000", "not showing", "marker", "install 0.1.2", "restart"}),
         PassEnd::restarting},
        {"main window hidden, a link window showing: no notice, installed once it goes",
         Answers().window({false}).link_window({true, true, false}),
         fetched({"not showing", "a link window showing", "sleep 30000", "a link window showing", "sleep 30000",
                  "not showing", "marker", "install 0.1.2", "restart"}),
         PassEnd::restarting},
        {"main window closed while a link window stays: installed once both are gone",
         Answers().window({true, true, false}).link_window({false, true, false}),
         fetched({"showing", "permission granted", "notice new-version", "showing", "sleep 30000",
                  "a link window showing", "sleep 30000", "not showing", "marker", "install 0.1.2", "restart"}),
         PassEnd::restarting},
        {"the install fails: the marker stays, no restart",
         Answers().installed(std::unexpected(error_at(Stage::install))).window({false}),
         fetched({"not showing", "not showing", "marker", "install 0.1.2"}), std::unexpected(error_at(Stage::install))},
    };
    // A fresh world for each case, because the answer queues are used up as the pass draws from
    // them.
    for (const auto& c : cases) {
        World world(c.answers);
        const auto result = run_pass(world.parts());
        EXPECT_EQ(world.log, c.log) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
}

// 500 looks: the announce takes the first, so 499 sleeps follow. Even so, the permission is read
// once, one notice is shown, and nothing is checked or downloaded again while the package waits.
TEST(UpdatePass, OneNoticeHoweverLongTheWait) {
    constexpr int looks = 500;
    World world(Answers().window(shows_for(looks)));
    ASSERT_EQ(run_pass(world.parts()), PassEnd::restarting);
    ASSERT_EQ(world.shown.size(), 1u);
    EXPECT_EQ(world.shown.front(), new_version_notice());
    EXPECT_EQ(std::count(world.log.begin(), world.log.end(), "permission granted"), 1);
    EXPECT_EQ(std::count(world.log.begin(), world.log.end(), "sleep 30000"), looks - 1);
    // No second check or download while the package waits.
    EXPECT_EQ(std::count(world.log.begin(), world.log.end(), "check"), 1);
}

// Default answers: the window is hidden, so the pass goes straight to install, which must receive
// package_bytes.
TEST(UpdatePass, InstallsTheDownloadedBytes) {
    World world(Answers{});
    ASSERT_EQ(run_pass(world.parts()), PassEnd::restarting);
    EXPECT_EQ(world.installed, package_bytes);
}

// The poll set in PassParts reaches the sleep, so 7 ms is logged as "sleep 7".
TEST(UpdatePass, SleepsTheGivenPoll) {
    World world(Answers().window(shows_for(2)));
    auto parts = world.parts();
    parts.close_poll = 7ms;
    ASSERT_EQ(run_pass(parts), PassEnd::restarting);
    EXPECT_NE(std::find(world.log.begin(), world.log.end(), "sleep 7"), world.log.end());
}

TEST(UpdatePass, TheNewVersionNotice) {
    const notify::Notice n = new_version_notice();
    EXPECT_EQ(n.id, "new-version");
    EXPECT_EQ(n.title, "Kelmora Trading");
    EXPECT_EQ(n.body, "A new version is ready. It will be put in when you close the window.");
    EXPECT_EQ(n.href, std::nullopt);
    // Pins the body at 68 bytes, so any edit to the text shows up here.
    EXPECT_EQ(n.body.size(), 68u);
}

} // namespace
} // namespace updater
