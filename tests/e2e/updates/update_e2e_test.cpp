// Background updates of the assembled bundle, observed from outside: the
// bundle, built with a local update endpoint and a test key, finds a signed
// newer bundle, waits while its window shows, installs once the window is
// closed and comes back hidden as the new version; a package with a bad
// signature changes nothing.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "platform/bundle.hpp"
#include "support.hpp"
#include "support/base64.hpp"
#include "support/fake_notifications.hpp"

namespace kelmora::update_e2e {
namespace {

using e2e::Folders;
using e2e::Launch;
using e2e::Program;
using test::adopt_orphans;
using test::Clock;
using test::end_process;
using test::eventually;
using test::processes_of;
using test::run;
using namespace std::chrono_literals;

constexpr const char* title = "Kelmora Trading";
constexpr const char* new_version = "0.1.2";
const std::string notice_body = "A new version is ready. It will be put in when you close the window.";

// The port of the update endpoint compiled into the bundle.
int endpoint_port() {
    const std::string endpoint = KELMORA_E2E_ENDPOINT;
    const auto host = endpoint.find("://") + 3;
    const auto colon = endpoint.find(':', host);
    return std::stoi(endpoint.substr(colon + 1, endpoint.find('/', colon) - colon - 1));
}

bool showing(pid_t pid) {
    return !e2e::find_windows(title, true, pid).empty();
}

std::string plist_version(const fs::path& bundle) {
    auto entries = platform::read_plist_strings(bundle / "Contents/Info.plist");
    return entries ? (*entries)["CFBundleShortVersionString"] : std::string();
}

class BundleUpdate : public testing::Test {
  protected:
    void SetUp() override {
        adopt_orphans();
        auto started = service_.start();
        ASSERT_TRUE(started) << started.error().message;
        for (auto dir : {"apps", "served", "staging", "keys"})
            fs::create_directories(folders_.root() / dir);
        // The installed copy, in a folder of the test's own.
        ASSERT_EQ(run({"cp", "-a", KELMORA_E2E_BUNDLE, apps().string()}), 0);
        ASSERT_EQ(plist_version(bundle()), KELMORA_E2E_VERSION);
    }

    fs::path apps() const { return folders_.root() / "apps"; }
    fs::path bundle() const { return apps() / "Kelmora Trading.app"; }
    fs::path executable() const { return bundle() / "Contents/MacOS/kelmora-desktop"; }
    fs::path app_data() const { return folders_.data() / KELMORA_E2E_IDENTIFIER; }
    fs::path marker() const { return app_data() / "open-hidden"; }

    // Notifications allowed, as if the user had said so before.
    void grant_notifications() {
        fs::create_directories(app_data());
        write_file(app_data() / "notification-permission", "2\n");
    }

    // The built bundle with its version raised, packed and signed by `key`;
    // its executable renamed when `executable` names another.
    void publish(const fs::path& key, const std::string& executable = "kelmora-desktop") {
        const fs::path staged = folders_.root() / "staging/Kelmora Trading.app";
        ASSERT_EQ(run({"cp", "-a", KELMORA_E2E_BUNDLE, staged.parent_path().string()}), 0);
        std::string plist = read_file(staged / "Contents/Info.plist");
        const auto replace_all = [&plist](const std::string& from, const std::string& to) {
            const std::string old_entry = "<string>" + from + "</string>";
            for (auto at = plist.find(old_entry); at != std::string::npos; at = plist.find(old_entry))
                plist.replace(at, old_entry.size(), "<string>" + to + "</string>");
        };
        replace_all(KELMORA_E2E_VERSION, new_version);
        if (executable != "kelmora-desktop") {
            replace_all("kelmora-desktop", executable);
            fs::rename(staged / "Contents/MacOS/kelmora-desktop", staged / "Contents/MacOS" / executable);
        }
        write_file(staged / "Contents/Info.plist", plist);

        const fs::path package = folders_.root() / "served/package.tar.gz";
        ASSERT_EQ(run({"tar", "-czf", package.string(), "-C", staged.parent_path().string(), "Kelmora Trading.app"}),
                  0);
        const fs::path signature = folders_.root() / "keys/package.minisig";
        ASSERT_EQ(run({"minisign", "-S", "-s", key.string(), "-m", package.string(), "-x", signature.string(), "-t",
                       std::string("timestamp:1700000000\tfile:package.tar.gz\tversion:") + new_version}),
                  0);
        const std::string base =
            std::string(KELMORA_E2E_ENDPOINT).substr(0, std::string(KELMORA_E2E_ENDPOINT).rfind('/'));
        const std::string manifest = std::string("{\"version\": \"") + new_version +
                                     "\", \"notes\": \"e2e\", \"pub_date\": \"2026-01-01T00:00:00Z\"," +
                                     " \"url\": \"" + base + "/package.tar.gz\", \"signature\": \"" +
                                     base64_of(signature) + "\"}";
        write_file(folders_.root() / "served/latest.json", manifest);
    }

    static std::string base64_of(const fs::path& file) { return test::base64(read_file(file)); }

    void serve() { server_.emplace(e2e::serve(endpoint_port(), {}, folders_.root() / "served")); }

    // The program as installed in the test's folder.
    Program start() { return Program(folders_, bus_, Launch{.executable = executable()}); }

    bool fetched_package() const {
        const auto paths = server_->paths();
        return std::find(paths.begin(), paths.end(), "/package.tar.gz") != paths.end();
    }

    std::size_t new_version_notices() const {
        std::size_t n = 0;
        for (const auto& call : service_.notify_calls())
            if (call.value("body", "") == notice_body) ++n;
        return n;
    }

    // The install's temporary folders still in the temporary folder or beside
    // the bundle.
    std::vector<std::string> install_leftovers() const {
        std::vector<std::string> out;
        for (const auto& dir : {folders_.tmp(), apps()})
            for (const auto& entry : fs::directory_iterator(dir))
                if (entry.path().filename().string().starts_with("kelmora-update-")) out.push_back(entry.path());
        return out;
    }

    Folders folders_;
    test::PrivateBus bus_{test::PrivateBus::Scope::this_process};
    test::FakeNotifications service_{bus_};
    std::optional<e2e::HttpsServer> server_;
};

TEST_F(BundleUpdate, WaitsWhileTheWindowShowsThenInstallsAndRestartsHiddenAsTheNewVersion) {
    publish(KELMORA_E2E_UPDATE_KEY);
    serve();
    grant_notifications();

    const auto started = Clock::now();
    Program program = start();
    ASSERT_TRUE(eventually([&] { return showing(program.pid()); }, 30s)) << program.standard_error();

    // The first pass comes 30 seconds after the start; the notice follows the
    // download while the window shows.
    ASSERT_TRUE(eventually([&] { return fetched_package(); }, 120s)) << program.standard_error();
    EXPECT_GE(Clock::now() - started, 30s);
    ASSERT_TRUE(eventually([&] { return new_version_notices() == 1; }, 30s)) << service_.notify_calls().dump();
    // It says who sends it: the bundle's icon and the desktop entry.
    for (const auto& call : service_.notify_calls()) {
        if (call.value("body", "") != notice_body) continue;
        const std::string icon = call.value("app_icon", "");
        EXPECT_TRUE(icon.starts_with("file:///")) << icon;
        EXPECT_TRUE(icon.ends_with("/Kelmora%20Trading.app/Contents/Resources/icon.png")) << icon;
        EXPECT_EQ(call["hints"]["desktop-entry"], platform::read_bundle(bundle()).value().identifier);
    }
    EXPECT_FALSE(program.wait_exit(1s));
    EXPECT_EQ(plist_version(bundle()), KELMORA_E2E_VERSION);
    EXPECT_FALSE(fs::exists(marker()));

    const auto windows = e2e::find_windows(title, true, program.pid());
    ASSERT_EQ(windows.size(), 1u);
    e2e::request_close(windows.front());

    // Within one 30-second look at the window: installed, and the old process
    // ends with status 0 while a new one starts from the same bundle path.
    const auto status = program.wait_exit(120s);
    ASSERT_TRUE(status) << "the program did not restart";
    EXPECT_EQ(*status, 0) << program.standard_error();
    EXPECT_EQ(plist_version(bundle()), new_version);
    std::vector<pid_t> restarted;
    ASSERT_TRUE(eventually([&] { return !(restarted = processes_of(executable())).empty(); }, 30s));
    ASSERT_EQ(restarted.size(), 1u);

    // The new copy consumed the marker and built its window hidden.
    EXPECT_TRUE(eventually([&] { return !fs::exists(marker()); }, 30s));
    EXPECT_FALSE(eventually([&] { return showing(restarted.front()); }, 3s));
    EXPECT_EQ(new_version_notices(), 1u);
    EXPECT_EQ(install_leftovers(), std::vector<std::string>{});
    end_process(restarted.front());
}

TEST_F(BundleUpdate, ThePassClearsLeftoversAndTheRestartStartsTheExecutableTheNewBundleNames) {
    publish(KELMORA_E2E_UPDATE_KEY, "kelmora-desktop-next");
    serve();
    // What an install killed half-way through an earlier run left behind.
    const fs::path leftover = folders_.tmp() / "kelmora-update-unpack-Ab12Cd";
    fs::create_directories(leftover / "Contents/MacOS");
    write_file(leftover / "Contents/MacOS/kelmora-desktop", "half written");
    // Started hidden, as after an earlier update: the pass installs at once.
    fs::create_directories(app_data());
    write_file(marker(), "");

    Program program = start();
    ASSERT_TRUE(eventually([&] { return fetched_package(); }, 120s)) << program.standard_error();
    EXPECT_FALSE(fs::exists(leftover));
    const auto status = program.wait_exit(120s);
    ASSERT_TRUE(status) << "the program did not restart";
    EXPECT_EQ(*status, 0) << program.standard_error();
    EXPECT_EQ(plist_version(bundle()), new_version);

    const fs::path renamed = bundle() / "Contents/MacOS/kelmora-desktop-next";
    std::vector<pid_t> restarted;
    ASSERT_TRUE(eventually([&] { return !(restarted = processes_of(renamed)).empty(); }, 30s));
    EXPECT_EQ(restarted.size(), 1u);
    EXPECT_FALSE(fs::exists(executable()));
    EXPECT_EQ(install_leftovers(), std::vector<std::string>{});
    for (pid_t pid : restarted)
        end_process(pid);
}

TEST_F(BundleUpdate, APackageWithABadSignatureChangesNothing) {
    const fs::path stranger = folders_.root() / "keys/stranger.key";
    ASSERT_EQ(
        run({"minisign", "-G", "-W", "-p", (folders_.root() / "keys/stranger.pub").string(), "-s", stranger.string()}),
        0);
    publish(stranger);
    serve();
    grant_notifications();
    const auto before = snapshot(apps());

    Program program = start();
    ASSERT_TRUE(eventually([&] { return showing(program.pid()); }, 30s)) << program.standard_error();
    ASSERT_TRUE(eventually([&] { return fetched_package(); }, 120s)) << program.standard_error();
    // The verification follows the download at once; give it ample time.
    EXPECT_FALSE(program.wait_exit(5s));
    EXPECT_EQ(snapshot(apps()), before);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(new_version_notices(), 0u);
    EXPECT_EQ(install_leftovers(), std::vector<std::string>{});
    EXPECT_EQ(processes_of(executable()), std::vector<pid_t>{program.pid()});
}

} // namespace
} // namespace kelmora::update_e2e
