// One update pass with the program's window, marker, notification centre and
// updater: it waits while the main window shows, minimised too, and while a
// link window shows; installs once they are out of sight; and changes nothing
// when the signature does not hold.

#include <atomic>
#include <thread>

#include "minisign_tool.hpp"
#include "shell/main_window.hpp"
#include "support.hpp"
#include "updater/updater.hpp"
#include "web_test.hpp"
#include "window_scenario.hpp"

namespace kelmora::update_test {
namespace {

namespace fs = std::filesystem;
namespace ps = platform::shell;
namespace pu = platform::updater;
using kelmora::test::eventually;
using kelmora::test::Inbox;
using kelmora::window_test::open_by_click;
using kelmora::window_test::type_keys;
using kelmora::window_test::window_named;
using kelmora::window_test::windows_on_screen;
using kelmora::window_test::WindowScenario;
using kelmora_test::MinisignKey;

// The window scenario given the program's updater. The running program is
// 0.1.1; the server publishes 0.1.2 for a bundle in the scenario's own folder.
struct Updates {
    // Members are built in declaration order: root before maker, because maker's initialiser calls
    // keys(), which uses root.
    explicit Updates(WindowScenario& scenario)
        : root(scenario.root() / "updates"), server(kelmora::test::HttpsServer::must_start({.host = "127.0.0.1"})),
          maker(MinisignKey::generate(keys(), "maker")), package(kelmora_test::bundle_package("new")) {
        // tmp and home start empty so untouched() can tell whether an install wrote into them.
        for (auto dir : {"apps", "tmp", "home"})
            fs::create_directories(root / dir);
        // The installed bundle carries the marker old; a finished install swaps in the package's
        // new.
        kelmora_test::make_bundle(bundle(), "old");
        scenario.builder().plugin(updater::plugin());
        auto& c = scenario.context();
        // 0.1.1 is below the published 0.1.2, so the pass sees an update to install.
        c.package.version = *platform::Version::parse("0.1.1");
        // Points the updater at this server's manifest and at maker's public key, so only packages
        // signed with maker verify.
        c.config.plugins["updater"] = {{"endpoints", {server.url("/latest.json")}},
                                       {"pubkey", maker.public_b64()},
                                       {"requireSignedVersion", true}};
    }

    // Creates the folder on every call, so it is ready whichever caller comes first.
    fs::path keys() const {
        fs::create_directories(root / "keys");
        return root / "keys";
    }
    fs::path bundle() const { return root / "apps/Kelmora Trading.app"; }

    // Publishes the package with a signature made by `key` for `version`.
    void publish(const MinisignKey& key, const std::string& version) {
        // The package goes to disk only so it can be signed; the server then serves the same
        // bytes.
        const fs::path file = keys() / "package.tar.gz";
        const std::string bytes(package.begin(), package.end());
        kelmora_test::write_file(file, bytes);
        // The version is carried in the signed comment, e.g. "timestamp:1\tversion:0.1.2".
        const std::string signature = key.sign_b64(file, "timestamp:1\tversion:" + version);
        // The first platform key for this build's target names the manifest entry the updater will
        // look up.
        const std::string platform = pu::platform_keys(pu::build_target()).front();
        const nlohmann::json manifest = {
            {"version", "0.1.2"},
            {"platforms", {{platform, {{"url", server.url("/package.tar.gz")}, {"signature", signature}}}}}};
        // An ASSERT failing here only returns from publish; the caller carries on.
        ASSERT_TRUE(server.set_route("/latest.json", {.body = manifest.dump()}));
        ASSERT_TRUE(server.set_route("/package.tar.gz", {.body = bytes}));
    }

    // restarts is captured by reference and must outlive the pass; restart only counts instead of
    // relaunching anything.
    updater::PassSetup setup(std::atomic<int>& restarts) const {
        updater::PassSetup s{
            .executable = bundle() / "Contents/MacOS/app",
            .request = {},
            .install = {.temp_dir = root / "tmp", .home_dir = root / "home"},
            .close_poll = std::chrono::milliseconds(200),
            .restart = [&restarts] { ++restarts; },
        };
        // The test CA lets the updater trust the local HTTPS server, and an empty proxy
        // environment keeps proxy variables from the shell out.
        s.request.extra_ca_file = kelmora::test::test_tls().ca.string();
        s.request.proxy_environment = pu::http::Environment{};
        return s;
    }

    // True once the package itself was requested, i.e. the pass got past the manifest.
    bool fetched() const {
        const auto paths = server.paths();
        return std::find(paths.begin(), paths.end(), "/package.tar.gz") != paths.end();
    }
    // The bundle still marks old and neither tmp nor home holds anything.
    bool untouched() const {
        return kelmora_test::bundle_marker(bundle()) == "old" && kelmora_test::listing(root / "tmp").empty() &&
               kelmora_test::listing(root / "home").empty();
    }

    fs::path root;
    kelmora::test::HttpsServer server;
    MinisignKey maker;
    std::vector<std::uint8_t> package;
};

// An empty result or a path that is not a regular file both count as no marker.
bool marker_written(const ps::AppHandle& app) {
    const auto note = shell::open_hidden_note(app);
    return note && fs::is_regular_file(*note);
}

// ---------------------------------------------------------------------------

void waits_while_showing_then_installs() {
    WindowScenario scenario;
    Updates updates(scenario);
    updates.publish(updates.maker, "0.1.2");
    scenario.run_with_main([&updates](const ps::AppHandle& app, const ps::Window& main) {
        ASSERT_TRUE(eventually([&] { return shell::main_is_showing(app); }));

        std::atomic<int> restarts = 0;
        Inbox<pu::UpdateResult<void>> ended;
        std::thread pass([&] {
            // block_on runs the pass on the app's runtime from this thread; a failed block_on is
            // turned into a settings-stage error so every outcome lands in the inbox.
            auto result = app.runtime().block_on([&] { return updater::update_once(app, updates.setup(restarts)); });
            ended.push(result ? *result : std::unexpected(pu::UpdateError{pu::Stage::settings, "blocked"}));
        });

        // Once the package was fetched the pass has reached its wait for the window.
        ASSERT_TRUE(eventually([&] { return updates.fetched(); }, std::chrono::seconds(20)));
        // With close_poll at 200 ms, one second gives about five checks, none of which may
        // install.
        std::this_thread::sleep_for(std::chrono::seconds(1)); // several looks at the window by now
        EXPECT_TRUE(ended.items().empty());
        EXPECT_FALSE(marker_written(app));
        EXPECT_EQ(restarts, 0);
        EXPECT_TRUE(updates.untouched());

        // Hiding the main window is what lets the waiting pass go on to install.
        main.close(); // as the close button does: the window hides
        ASSERT_TRUE(ended.wait_for_count(1));
        pass.join();
        const auto result = ended.items().front();
        EXPECT_TRUE(result) << result.error().describe();
        EXPECT_TRUE(marker_written(app));
        EXPECT_EQ(kelmora_test::bundle_marker(updates.bundle()), "new");
        EXPECT_TRUE(kelmora_test::listing(updates.root / "tmp").empty());
        // One restart, and the main window stays hidden.
        EXPECT_EQ(restarts, 1);
        EXPECT_FALSE(shell::main_is_showing(app));
    });
}

TEST(UpdatePass, WaitsWhileTheMainWindowShowsAndInstallsOnceItIsClosed) {
    KELMORA_IN_CHILD(waits_while_showing_then_installs());
}

// ---------------------------------------------------------------------------

// Runs a pass on a thread of its own, as the updater thread does.
struct RunningPass {
    // restarts and ended are declared before thread, so they exist before the thread starts and
    // may be touched by it at once.
    RunningPass(const ps::AppHandle& app, const Updates& updates)
        : thread([this, &app, &updates] {
              auto result = app.runtime().block_on([&] { return updater::update_once(app, updates.setup(restarts)); });
              ended.push(result ? *result : std::unexpected(pu::UpdateError{pu::Stage::settings, "blocked"}));
          }) {}
    // A pass still waiting after a failed step waits for good: the scenario's
    // end takes it down.
    ~RunningPass() { ended.items().empty() ? thread.detach() : thread.join(); }

    std::atomic<int> restarts = 0;
    Inbox<pu::UpdateResult<void>> ended;
    std::thread thread;
};

// Nothing installed yet, after the pass has had time for several looks.
void still_waiting(const ps::AppHandle& app, const Updates& updates, RunningPass& pass) {
    std::this_thread::sleep_for(std::chrono::seconds(1)); // five looks at 200 ms
    EXPECT_TRUE(pass.ended.items().empty());
    EXPECT_FALSE(marker_written(app));
    EXPECT_EQ(pass.restarts, 0);
    EXPECT_TRUE(updates.untouched());
}

void waits_for_windows_in_sight() {
    // A window manager is needed to minimise windows and count those on screen.
    WindowScenario scenario({.window_manager = true});
    Updates updates(scenario);
    updates.publish(updates.maker, "0.1.2");
    scenario.run_on_dashboard([&updates](const ps::AppHandle& app, const ps::Window& main) {
        // A link window the user opened, kept out of sight until later.
        ASSERT_TRUE(open_by_click(main, "/third.html"));
        // The first link window opened gets the name extra-1.
        const auto link = window_named(app, "extra-1");
        ASSERT_TRUE(link);
        ASSERT_TRUE(eventually([] { return windows_on_screen() == 2; }));
        // Hidden now, so only the main window is on screen before it is minimised.
        link->hide();
        ASSERT_TRUE(eventually([] { return windows_on_screen() == 1; }));

        // Minimised with the Minimize item's key, as the user did.
        main.set_focus();
        ASSERT_TRUE(eventually([&] { return main.is_focused() == true; }));
        ASSERT_EQ(windows_on_screen(), 1u);
        // Once minimised the main window leaves the screen yet still counts as showing, which the
        // pass must wait for.
        EXPECT_TRUE(type_keys("ctrl+m"));
        ASSERT_TRUE(eventually([] { return windows_on_screen() == 0; }));
        EXPECT_TRUE(shell::main_is_showing(app));

        RunningPass pass(app, updates);
        ASSERT_TRUE(eventually([&] { return updates.fetched(); }, std::chrono::seconds(20)));
        still_waiting(app, updates, pass);

        // The main window closed to its hidden state, the link window shown.
        main.close();
        // The link window alone is in sight now, and the pass must wait for it as well.
        link->show();
        ASSERT_TRUE(eventually([&] { return !shell::main_is_showing(app) && windows_on_screen() == 1; }));
        still_waiting(app, updates, pass);

        // With the last window closed nothing is in sight, and the pass goes on to install.
        link->close();
        ASSERT_TRUE(pass.ended.wait_for_count(1));
        const auto result = pass.ended.items().front();
        EXPECT_TRUE(result) << result.error().describe();
        EXPECT_TRUE(marker_written(app));
        EXPECT_EQ(kelmora_test::bundle_marker(updates.bundle()), "new");
        EXPECT_EQ(pass.restarts, 1);
    });
}

TEST(UpdatePass, WaitsWhileTheMainWindowIsMinimisedOrALinkWindowShows) {
    KELMORA_IN_CHILD(waits_for_windows_in_sight());
}

// ---------------------------------------------------------------------------

void hidden_window_installs_at_once() {
    WindowScenario scenario({.open_hidden = true}); // as after an earlier update
    Updates updates(scenario);
    updates.publish(updates.maker, "0.1.2");
    scenario.run_with_main([&updates](const ps::AppHandle& app, const ps::Window&) {
        ASSERT_FALSE(marker_written(app));
        ASSERT_FALSE(shell::main_is_showing(app));

        std::atomic<int> restarts = 0;
        auto setup = updates.setup(restarts);
        // The pass runs on this thread with no helper, so it must install without a single poll to
        // end inside the scenario.
        setup.close_poll = std::chrono::hours(1); // a sleep would end the scenario by its time limit
        const auto result = updater::update_once(app, setup);
        EXPECT_TRUE(result) << result.error().describe();
        EXPECT_EQ(restarts, 1);
        EXPECT_TRUE(marker_written(app));
        EXPECT_EQ(kelmora_test::bundle_marker(updates.bundle()), "new");
    });
}

TEST(UpdatePass, AHiddenMainWindowIsNotWaitedFor) {
    KELMORA_IN_CHILD(hidden_window_installs_at_once());
}

// ---------------------------------------------------------------------------

void bad_signature_changes_nothing() {
    WindowScenario scenario;
    Updates updates(scenario);
    // A key the configuration does not name, so its signature cannot verify against maker's public
    // key.
    const MinisignKey stranger = MinisignKey::generate(updates.keys(), "stranger");
    updates.publish(stranger, "0.1.2");
    scenario.run_with_main([&updates](const ps::AppHandle& app, const ps::Window& main) {
        main.close();
        ASSERT_TRUE(eventually([&] { return !shell::main_is_showing(app); }));

        std::atomic<int> restarts = 0;
        // Runs on this thread: the window is already hidden and the pass is expected to end
        // without waiting.
        const auto result = updater::update_once(app, updates.setup(restarts));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().stage, pu::Stage::signature) << result.error().describe();
        // The package was downloaded and only then rejected, at the signature stage.
        EXPECT_TRUE(updates.fetched());
        EXPECT_EQ(restarts, 0);
        EXPECT_FALSE(marker_written(app));
        EXPECT_TRUE(updates.untouched());
    });
}

TEST(UpdatePass, APackageWithABadSignatureChangesNothing) {
    KELMORA_IN_CHILD(bad_signature_changes_nothing());
}

// ---------------------------------------------------------------------------

void next_pass_clears_leftovers() {
    WindowScenario scenario;
    Updates updates(scenario);
    // 204 means nothing newer, so the pass clears leftovers and restarts nothing.
    ASSERT_TRUE(updates.server.set_route("/latest.json", {.status = 204})); // nothing newer
    // What a killed install left: its unpack folder, half full, and its
    // empty backup folder; and a link with our name, which is not ours.
    const fs::path tmp = updates.root / "tmp";
    // A half-filled unpack folder whose name carries the updater's prefix.
    kelmora_test::make_bundle(tmp / "kelmora-update-unpack-Ab12Cd/half", "half");
    fs::create_directory(tmp / "kelmora-update-backup-Ef34Gh");
    // A symlink with the same prefix pointing at the real bundle; it must survive, and so must the
    // bundle behind it.
    fs::create_directory_symlink(updates.bundle(), tmp / "kelmora-update-unpack-Ij56Kl");
    scenario.run([&](const ps::AppHandle& app) {
        std::atomic<int> restarts = 0;
        const auto result = updater::update_once(app, updates.setup(restarts));
        EXPECT_TRUE(result) << result.error().describe();
        EXPECT_EQ(restarts, 0);
        EXPECT_FALSE(fs::exists(tmp / "kelmora-update-unpack-Ab12Cd"));
        EXPECT_FALSE(fs::exists(tmp / "kelmora-update-backup-Ef34Gh"));
        EXPECT_TRUE(fs::is_symlink(tmp / "kelmora-update-unpack-Ij56Kl"));
        // Clearing leftovers left the installed bundle as it was.
        EXPECT_EQ(kelmora_test::bundle_marker(updates.bundle()), "old");
    });
}

TEST(UpdatePass, ClearsWhatAnEarlierInstallLeftBehind) {
    KELMORA_IN_CHILD(next_pass_clears_leftovers());
}

} // namespace
} // namespace kelmora::update_test
