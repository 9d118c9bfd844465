// The install as administrator, with real parts: a bundle in a folder only
// root may write, the helper inside it, an ordinary user made for the test
// who runs the update, pkexec's stand-in that runs the helper as root after
// a pause, and packages signed by the real minisign tool. The tests need
// root; elsewhere they are skipped.
#include "platform/updater/administrator_install.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "minisign_tool.hpp"
#include "support.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using kelmora::test::Process;
using kelmora::test::Stream;
using kelmora_test::TarGz;
using namespace std::chrono_literals;

namespace {

const std::string bundle_name = "Kelmora Trading.app";
const fs::path key_dir = fs::path(KELMORA_TESTDATA_DIR) / "minisign/generated";

// A tool's exit status, its complaints dropped; -1 when it did not end.
int quietly(std::vector<std::string> argv) {
    // Any tool that fails to start or to end within 60 seconds counts as -1.
    return kelmora::test::run({.argv = std::move(argv), .error = Stream::null}, 60s).value_or(-1);
}

// An ordinary user of the machine, made for the test and removed after it,
// whose group has the same number.
class TestUser {
  public:
    TestUser() {
        // Tries ids from 59100 up to 59399, skipping any id already used as a user or a group, and
        // stops at the first where both groupadd and useradd succeed.
        for (uid_t id = 59100; id < 59400 && !made_; ++id) {
            if (::getpwuid(id) || ::getgrgid(id)) continue;
            const std::string name = "kelmora-t" + std::to_string(id);
            if (quietly({"groupadd", "-g", std::to_string(id), name}) != 0) continue;
            if (quietly({"useradd", "-u", std::to_string(id), "-g", std::to_string(id), "-M", "-d", "/nonexistent",
                         "-s", "/usr/sbin/nologin", name}) != 0) {
                // A group made for an id whose useradd failed is removed before the next id is
                // tried.
                quietly({"groupdel", name});
                continue;
            }
            name_ = name;
            uid_ = id;
            made_ = true;
        }
    }
    ~TestUser() {
        if (!made_) return;
        quietly({"userdel", name_});
        quietly({"groupdel", name_}); // when userdel left the group
    }
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;
    bool made() const { return made_; }
    uid_t uid() const { return uid_; }

  private:
    std::string name_;
    uid_t uid_ = 0;
    bool made_ = false;
};

// Every entry below `root`, by path relative to it, with its lstat.
std::map<std::string, struct stat> entries(const fs::path& root) {
    std::map<std::string, struct stat> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st;
        ::lstat(it->path().c_str(), &st);
        out[it->path().lexically_relative(root).string()] = st;
    }
    return out;
}

class AdministratorInstall : public testing::Test {
  protected:
    void SetUp() override {
        // Every test needs root to own the bundle's folder and to run the helper as the
        // administrator.
        if (::geteuid() != 0) GTEST_SKIP() << "the administrator's install is tried as root only";
        for (auto dir : {"apps", "bin", "served", "gate", "canary"})
            fs::create_directories(scratch_ / dir);
        // 0755 lets the test user walk into the scratch folders without being able to write them.
        fs::permissions(scratch_.path(), fs::perms(0755));
        kelmora_test::make_bundle(bundle(), "old");
        // The helper is copied into the bundle, so its inode is the one bundle_of_this_helper
        // compares with the running program.
        fs::copy_file(KELMORA_TEST_HELPER, helper());
        fs::permissions(helper(), fs::perms(0755));
        // key1 is the maker's key; the helper built for the tests is expected to trust it and not
        // key2.
        maker_ = {key_dir / "key1.key", key_dir / "key1.pub"};
        publish(package(), "0.1.2");
    }

    fs::path apps() const { return scratch_ / "apps"; }
    fs::path bundle() const { return apps() / bundle_name; }
    fs::path helper() const { return bundle() / "Contents/MacOS/kelmora-update-helper"; }
    fs::path stage() const { return apps() / std::string(platform::updater::stage_folder_name); }
    fs::path served() const { return scratch_ / "served/package.tar.gz"; }

    // The new bundle, with entries the package opens to everyone.
    static std::vector<std::uint8_t> package() {
        const std::string top = bundle_name + "/";
        return TarGz()
            .folder(top, 0777)
            .folder(top + "Contents/", 0775)
            .file(top + "Contents/Info.plist", "<plist/>", 0666)
            .folder(top + "Contents/MacOS/", 0755)
            .file(top + "Contents/MacOS/app", "new", 0777)
            .folder(top + "Contents/Resources/", 0777)
            .symlink(top + "Contents/Resources/current", "../MacOS/app")
            .file(top + "Contents/Frameworks/libkelmora-desktop.so", "lib", 0775)
            .bytes();
    }

    // Serves `bytes`, signed for `signed_version` by `key`; the signature in Base64.
    std::string publish(const std::vector<std::uint8_t>& bytes, const std::string& signed_version,
                        const kelmora_test::MinisignKey* key = nullptr) {
        kelmora_test::write_file(served(), std::string(bytes.begin(), bytes.end()));
        fs::permissions(served(), fs::perms(0644));
        // The trusted comment names the signed version, so the case that names 0.1.3 for bytes
        // signed as 0.1.2 expects a refusal.
        signature_ = (key ? *key : maker_).sign_b64(served(), "timestamp:1700000000\tversion:" + signed_version);
        return signature_;
    }

    // The helper run directly as root, as pkexec would run it.
    kelmora::test::Spawn helper_run(std::vector<std::string> arguments) const {
        // The helper's own path comes first, as argv[0], so its arguments follow as
        // administrator_main expects.
        arguments.insert(arguments.begin(), helper().string());
        return {.argv = std::move(arguments), .error = Stream::file, .error_file = scratch_ / "helper.err"};
    }
    std::string helper_said() const { return kelmora_test::slurp(scratch_ / "helper.err"); }

    void expect_old_bundle_alone() {
        EXPECT_EQ(kelmora_test::bundle_marker(bundle()), "old");
        std::vector<std::string> names;
        // Nothing may remain beside the bundle: no stage, no previous-version copy, no Other.app.
        for (const auto& entry : fs::directory_iterator(apps()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{bundle_name});
    }

    kelmora_test::Scratch scratch_{"administrator"};
    kelmora_test::MinisignKey maker_;
    std::string signature_;
};

} // namespace

TEST_F(AdministratorInstall, WhatTheUserCanWriteNeverReachesTheInstalledBundle) {
    TestUser user;
    if (!user.made()) GTEST_SKIP() << "no ordinary user could be made (useradd)";
    // pkexec's stand-in, set-user-ID root like pkexec itself.
    const fs::path launcher = scratch_ / "bin/pkexec";
    fs::copy_file(KELMORA_PKEXEC_STANDIN, launcher);
    ASSERT_EQ(::chown(launcher.c_str(), 0, 0), 0);
    // 04755 sets the set-user-ID bit on a root-owned file, so the launcher runs as root when the
    // test user starts it.
    ASSERT_EQ(::chmod(launcher.c_str(), 04755), 0);
    // The user's own folders: the temporary folder the update works in.
    const fs::path own = scratch_ / "user";
    fs::create_directories(own / "tmp");
    for (const auto& p : {own, own / "tmp"})
        ASSERT_EQ(::chown(p.c_str(), user.uid(), user.uid()), 0);
    // What a killed run left: a stage folder with a link out of it.
    fs::create_directories(stage() / "new/Contents");
    kelmora_test::spit(stage() / "new/Contents/half", "half written");
    kelmora_test::spit(scratch_ / "canary/alive", "yes");
    fs::create_directory_symlink(scratch_ / "canary", stage() / "new/out");

    // The update runs as the test user, with its temporary folder in the user's own tree; the gate
    // variable makes the launcher pause until gate/go appears.
    auto update = Process::start({.argv = {KELMORA_USER_PROBE, served().string(), signature_, "0.1.2",
                                           bundle().string(), (own / "tmp").string(), launcher.string()},
                                  .environment = {{"KELMORA_STANDIN_GATE", (scratch_ / "gate").string()}},
                                  .error = Stream::file,
                                  .error_file = scratch_ / "update.err",
                                  .user = user.uid()});
    ASSERT_TRUE(update) << update.error().message;
    // gate/paused marks the moment the administrator's dialog would be open, when the package
    // already sits in the user's folder.
    ASSERT_TRUE(kelmora::test::eventually([&] { return fs::exists(scratch_ / "gate/paused"); }, 60s))
        << kelmora_test::slurp(scratch_ / "update.err");

    // While the administrator's dialog would be open, the user writes into
    // every folder the user can write, the package's own folder included.
    const fs::path written = scratch_ / "tampered";
    // As the test user, writes TAMPERED files into every writable folder under scratch, including
    // a Contents/Resources path shaped like the bundle's, and prints each folder written.
    const auto tamper = kelmora::test::run(
        {.argv = {"sh", "-c",
                  "find \"$1\" -xdev -type d -writable 2>/dev/null | while read -r d; do"
                  " mkdir -p \"$d/Contents/Resources\" && echo x > \"$d/Contents/Resources/TAMPERED\" &&"
                  " echo x > \"$d/TAMPERED\" && echo \"$d\"; done",
                  "sh", scratch_.path().string()},
         .output = Stream::file,
         .output_file = written,
         .user = user.uid()},
        60s);
    ASSERT_TRUE(tamper) << tamper.error().message;
    const std::string folders = kelmora_test::slurp(written);
    // The package's temporary folder must be among those the user could write, so the check below
    // shows that writing there after signing reaches nothing installed.
    EXPECT_NE(folders.find("kelmora-update-package-"), std::string::npos) << folders;
    // The folder holding the bundle must not be writable by the user.
    EXPECT_EQ(folders.find(apps().string() + "\n"), std::string::npos) << folders;
    kelmora_test::spit(scratch_ / "gate/go", "");

    const auto status = update->wait_exit(120s);
    ASSERT_TRUE(status) << "the update did not end";
    ASSERT_EQ(*status, 0) << kelmora_test::slurp(scratch_ / "update.err");

    // The update exits 0 only after the launcher released by gate/go has run the helper.
    EXPECT_EQ(kelmora_test::bundle_marker(bundle()), "new");
    const auto installed = entries(bundle());
    // Eight entries, as the package lists; any TAMPERED file would raise the count.
    EXPECT_EQ(installed.size(), 8u) << [&] {
        std::string names;
        for (const auto& entry : installed)
            names += entry.first + "\n";
        return names;
    }();
    // Every entry belongs to root because the bundle's owner was root, and no non-link entry keeps
    // a group or other write bit.
    for (const auto& [path, st] : installed) {
        SCOPED_TRACE(path);
        EXPECT_NE(fs::path(path).filename(), "TAMPERED");
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
        if (!S_ISLNK(st.st_mode)) {
            EXPECT_EQ(st.st_mode & 022, 0u);
        }
    }
    EXPECT_FALSE(installed.contains("TAMPERED"));
    EXPECT_FALSE(installed.contains("Contents/Resources/TAMPERED"));
    // The package gave app and Resources 0777; both are expected at 0755.
    EXPECT_EQ(installed.at("Contents/MacOS/app").st_mode & 07777, 0755u);
    EXPECT_EQ(installed.at("Contents/Resources").st_mode & 07777, 0755u);
    struct stat top;
    ASSERT_EQ(::lstat(bundle().c_str(), &top), 0);
    EXPECT_EQ(top.st_uid, 0u);
    EXPECT_EQ(top.st_mode & 07777, 0755u);

    // No old copy and no stage folder; the killed run's link was not followed.
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(apps()))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{bundle_name});
    EXPECT_EQ(kelmora_test::slurp(scratch_ / "canary/alive"), "yes");
    // The user's copy of the package is gone too.
    for (const auto& entry : fs::directory_iterator(own / "tmp"))
        EXPECT_FALSE(entry.path().filename().string().starts_with("kelmora-update-package-")) << entry.path();
}

TEST_F(AdministratorInstall, TheHelperRefusesWhatDoesNotCheckOutAndChangesNothing) {
    const std::string version = "0.1.2";
    const auto other_key = kelmora_test::MinisignKey{key_dir / "key2.key", key_dir / "key2.pub"};
    struct Case {
        const char* name;
        std::function<std::vector<std::string>()> arguments;
        int status;
        // 2 for refusals from read_request, 1 for those from the install.
        const char* says;
    };
    const auto usual = [&] {
        return std::vector<std::string>{bundle().string(), served().string(), signature_, version};
    };
    const Case cases[] = {
        {"too few arguments",
         [&] {
             return std::vector<std::string>{bundle().string(), served().string()};
         },
         2, "expected the bundle"},
        {"a relative bundle path",
         [&] {
             return std::vector<std::string>{"apps/" + bundle_name, served().string(), signature_, version};
         },
         2, "clean absolute"},
        {"a bundle path that climbs",
         [&] {
             return std::vector<std::string>{(apps() / "x/.." / bundle_name).string(), served().string(), signature_,
                                             version};
         },
         2, "clean absolute"},
        {"another bundle than the helper's own",
         [&] {
             // Other.app has no helper, so its path cannot equal the bundle holding the running
             // helper and read_request refuses it.
             kelmora_test::make_bundle(apps() / "Other.app", "other");
             return std::vector<std::string>{(apps() / "Other.app").string(), served().string(), signature_, version};
         },
         2, "only the bundle it lives in"},
        {"a package signed by another key",
         [&] {
             publish(package(), version, &other_key);
             return usual();
         },
         1, "another key"},
        {"a package for another version than named",
         [&] {
             return std::vector<std::string>{bundle().string(), served().string(), signature_, "0.1.3"};
         },
         1, "signed for version 0.1.2"},
        {"a package of the installed version",
         [&] {
             publish(package(), "0.1.1");
             return std::vector<std::string>{bundle().string(), served().string(), signature_, "0.1.1"};
         },
         1, "does not replace the installed 0.1.1"},
        {"a package that is a pipe",
         [&] {
             // A FIFO under the package's name: read_package must refuse it without blocking on an
             // open for reading.
             fs::remove(served());
             EXPECT_EQ(::mkfifo(served().c_str(), 0644), 0);
             return usual();
         },
         1, "is not a file"},
        {"a stage name taken by a link",
         [&] {
             // A link where the stage would be, pointing at canary: StageFolder::make must refuse
             // it without following it, leaving canary/alive as it was.
             fs::create_directory_symlink(scratch_ / "canary", stage());
             return usual();
         },
         1, "something other than an earlier stage folder"},
        {"a bundle folder others may write",
         [&] {
             // Folder mode 0777 makes open_parent refuse; the loop sets it back to 0755
             // afterwards.
             fs::permissions(apps(), fs::perms(0777));
             return usual();
         },
         1, "may be written by others"},
    };
    kelmora_test::spit(scratch_ / "canary/alive", "yes");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a freshly published package and signature, since earlier cases
        // replace or remove them.
        publish(package(), version);
        const auto arguments = c.arguments();
        const auto status = kelmora::test::run(helper_run(arguments), 60s);
        ASSERT_TRUE(status) << status.error().message;
        EXPECT_EQ(*status, c.status) << helper_said();
        EXPECT_NE(helper_said().find(c.says), std::string::npos) << helper_said();
        EXPECT_EQ(kelmora_test::bundle_marker(bundle()), "old");
        EXPECT_EQ(kelmora_test::slurp(scratch_ / "canary/alive"), "yes");
        // Undo the case's own change, then nothing else may be beside the bundle.
        fs::permissions(apps(), fs::perms(0755));
        // fs::remove deletes a link left at the stage name, not the canary it names.
        fs::remove(stage());
        fs::remove_all(apps() / "Other.app");
        fs::remove(served());
        expect_old_bundle_alone();
    }
    // And with everything in order the same helper installs.
    publish(package(), version);
    const auto status = kelmora::test::run(helper_run(usual()), 60s);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(*status, 0) << helper_said();
    EXPECT_EQ(kelmora_test::bundle_marker(bundle()), "new");
}
