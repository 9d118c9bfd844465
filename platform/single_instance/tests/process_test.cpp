// Real copies of a program started one after another, each its own process,
// some as another user (these tests run as root and switch children to
// "nobody").

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/single_instance/socket_path.hpp"
#include "support/process.hpp"
#include "test_support.hpp"

namespace si = platform::single_instance;

using namespace std::chrono_literals;

namespace {

const std::string probe = SINGLE_INSTANCE_PROBE;
const std::string R = "\xEF\xBF\xBD"; // U+FFFD

using kelmora::test::Gate;
using kelmora::test::Process;

// A copy of the probe, talked to over its standard streams and killed if it
// still runs when the test lets it go.
Process child(std::vector<std::string> argv, std::optional<uid_t> user = std::nullopt, const Gate* gate = nullptr,
              std::filesystem::path cwd = "/") {
    auto started = Process::start({.argv = std::move(argv),
                                   .working_directory = std::move(cwd),
                                   .input = kelmora::test::Stream::pipe,
                                   .output = kelmora::test::Stream::pipe,
                                   .user = user,
                                   .gate = gate,
                                   .ending = kelmora::test::Ending::kill});
    if (!started) throw std::runtime_error("the probe did not start: " + started.error().message);
    return std::move(*started);
}

class Copies : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "switching children to another user needs root";
    }

    Process start(std::vector<std::string> args = {}, std::optional<uid_t> user = std::nullopt, std::string cwd = "/") {
        args.insert(args.begin(), {probe, tmp.identifier});
        return child(std::move(args), user, nullptr, std::move(cwd));
    }

    std::optional<ino_t> inode() const {
        struct stat st {};
        if (::lstat(tmp.path.c_str(), &st) != 0) return std::nullopt;
        return st.st_ino;
    }

    test::TmpFiles tmp;
};

// One hand-over as the running copy printed it.
std::optional<nlohmann::json> next_message(Process& primary) {
    auto line = primary.read_line();
    if (!line) return std::nullopt;
    return nlohmann::json::parse(*line);
}

} // namespace

TEST_F(Copies, ASecondStartHandsOverItsDirectoryAndArgumentsAndEndsWithStatusZero) {
    auto primary = start();
    ASSERT_EQ(primary.read_line(), "primary");

    const auto dir = std::filesystem::temp_directory_path() / ("si-cwd-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto second = start({"--open", "two words", "", "\xFF\xFE"}, std::nullopt, dir.string());
    EXPECT_EQ(second.read_line(), "handed-over");
    EXPECT_EQ(second.wait_exit(), 0);

    const auto message = next_message(primary);
    ASSERT_TRUE(message);
    EXPECT_EQ((*message)["cwd"], dir.string());
    EXPECT_EQ((*message)["args"], nlohmann::json::array({probe, tmp.identifier, "--open", "two words", "", R + R}));
    EXPECT_TRUE(primary.running());
    std::filesystem::remove_all(dir);
}

TEST_F(Copies, ASocketLeftByAKilledCopyIsReplaced) {
    {
        auto killed = start();
        ASSERT_EQ(killed.read_line(), "primary");
        killed.signal(SIGKILL);
        ASSERT_EQ(killed.wait_exit(), 128 + SIGKILL);
    }
    const auto stale = inode();
    ASSERT_TRUE(stale) << "the killed copy's socket file should still be there";

    auto next = start();
    ASSERT_EQ(next.read_line(), "primary");

    auto third = start({"third"});
    EXPECT_EQ(third.read_line(), "handed-over");
    EXPECT_EQ(third.wait_exit(), 0);
    const auto message = next_message(next);
    ASSERT_TRUE(message);
    EXPECT_EQ((*message)["args"].back(), "third");
}

TEST_F(Copies, AHandOverWhoseWriteFailsLeavesTwoCopiesRunning) {
    auto primary = start();
    ASSERT_EQ(primary.read_line(), "primary");
    // A stopped running copy reads nothing; arguments larger than the
    // socket's buffers make the hand-over run into its time-out.
    primary.signal(SIGSTOP);
    std::vector<std::string> big(8, std::string(100'000, 'a'));
    auto second = start(big);
    const auto outcome = second.read_line(20s);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->starts_with("unprotected: the hand-over failed")) << *outcome;
    primary.signal(SIGCONT);

    EXPECT_TRUE(second.running());
    EXPECT_TRUE(primary.running());
    second.close_input();
    EXPECT_EQ(second.wait_exit(), 0);
}

TEST_F(Copies, TheRunningCopyServesOnlyItsOwnUser) {
    auto primary = start({}, test::nobody);
    ASSERT_EQ(primary.read_line(), "primary");

    // Root's raw message is refused: the connection closes unread.
    ASSERT_TRUE(test::raw_send(tmp.path, std::string("/root\0\0from-another-user", 24)));
    // Root's own start finds a copy of another user and runs unprotected.
    auto foreign = start({"from-another-user"});
    const auto outcome = foreign.read_line();
    EXPECT_EQ(outcome, "unprotected: the file at the socket path is not a socket of this user's own");
    EXPECT_TRUE(foreign.running());

    auto own = start({"from-the-owner"}, test::nobody);
    EXPECT_EQ(own.read_line(), "handed-over");
    EXPECT_EQ(own.wait_exit(), 0);
    const auto message = next_message(primary);
    ASSERT_TRUE(message);
    EXPECT_EQ((*message)["args"].back(), "from-the-owner");
}

TEST_F(Copies, AStartOfAnotherUserNeitherHandsOverNorDisturbsTheRunningCopy) {
    auto primary = start();
    ASSERT_EQ(primary.read_line(), "primary");
    const auto before = inode();

    auto other = start({"other"}, test::nobody);
    const auto outcome = other.read_line();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->starts_with("unprotected: ")) << *outcome;
    EXPECT_TRUE(other.running());
    EXPECT_EQ(inode(), before);

    auto own = start({"own"});
    EXPECT_EQ(own.read_line(), "handed-over");
    const auto message = next_message(primary);
    ASSERT_TRUE(message);
    EXPECT_EQ((*message)["args"].back(), "own");
}

TEST_F(Copies, OfCopiesStartedTogetherOneRunsAndTheOthersHandOver) {
    constexpr int copies = 8;
    Gate gate;
    std::vector<Process> children;
    for (int i = 0; i < copies; ++i)
        children.push_back(child({probe, tmp.identifier, "copy-" + std::to_string(i)}, std::nullopt, &gate));
    gate.open();

    Process* running = nullptr;
    int handed_over = 0;
    for (auto& child : children) {
        const auto outcome = child.read_line(20s);
        ASSERT_TRUE(outcome);
        if (*outcome == "primary") {
            EXPECT_EQ(running, nullptr) << "two copies claimed the socket";
            running = &child;
        } else {
            EXPECT_EQ(*outcome, "handed-over");
            EXPECT_EQ(child.wait_exit(), 0);
            ++handed_over;
        }
    }
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(handed_over, copies - 1);
    for (int i = 0; i < handed_over; ++i)
        EXPECT_TRUE(next_message(*running)) << i;
}

TEST_F(Copies, EveryExitRemovesTheSocketFile) {
    const struct {
        const char* order; // none: end of input, as a Quit
        int status;
    } cases[] = {{nullptr, 0}, {"exit 0", 0}, {"exit 3", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order ? c.order : "end of input");
        auto primary = start();
        ASSERT_EQ(primary.read_line(), "primary");
        ASSERT_TRUE(inode());
        if (c.order) primary.write_line(c.order);
        primary.close_input();
        EXPECT_EQ(primary.wait_exit(), c.status);
        EXPECT_FALSE(inode());
    }
}

TEST_F(Copies, ARestartCleansUpBeforeTheNewCopyStarts) {
    auto primary = start({"first-run"});
    ASSERT_EQ(primary.read_line(), "primary");
    // The new copy starts while the old one still runs (and shares its
    // output); it must claim the socket, not hand over to the old one.
    primary.write_line("restart");
    EXPECT_EQ(primary.read_line(), "primary");
    EXPECT_TRUE(primary.running());

    auto second = start({"after-restart"});
    EXPECT_EQ(second.read_line(), "handed-over");
    const auto message = next_message(primary);
    ASSERT_TRUE(message);
    EXPECT_EQ((*message)["args"].back(), "after-restart");

    // Both end at the end of their shared input; the new copy removes its file.
    primary.close_input();
    EXPECT_EQ(primary.wait_exit(), 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (inode() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(inode());
}

namespace {

// A local user made for the test and removed after it: the victim of what
// another user (root, here) leaves at the paths the copies use.
class LocalUser {
  public:
    LocalUser() : name_("kelmora-si-" + std::to_string(::getpid())) {
        if (run({"useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                 "/usr/sbin/nologin", name_}) != 0)
            return;
        made_ = true;
        if (const passwd* entry = ::getpwnam(name_.c_str())) uid_ = entry->pw_uid;
    }
    ~LocalUser() {
        if (made_) run({"userdel", name_});
    }
    LocalUser(const LocalUser&) = delete;
    LocalUser& operator=(const LocalUser&) = delete;
    std::optional<uid_t> uid() const { return uid_; }

  private:
    // The tool's exit status, -1 when it did not end; it says nothing.
    static int run(std::vector<std::string> argv) {
        return kelmora::test::run({.argv = std::move(argv),
                                   .output = kelmora::test::Stream::null,
                                   .error = kelmora::test::Stream::null})
            .value_or(-1);
    }
    std::string name_;
    bool made_ = false;
    std::optional<uid_t> uid_;
};

} // namespace

// What another user leaves at the socket path or where the start-up lock
// lives never makes the victim's start hand over to anything but its own
// running copy: it runs, as the running copy or unprotected.
TEST_F(Copies, WhatAnotherUserLeavesBehindNeverEndsTheVictimsStartWithoutACopyOfItsOwn) {
    LocalUser victim_user;
    if (!victim_user.uid()) GTEST_SKIP() << "no local user could be made (useradd failed), so no victim to squat on";
    const uid_t victim = *victim_user.uid();
    tmp.users.push_back(victim);

    enum class Squat {
        link_to_victims_socket,
        hard_link_to_victims_socket,
        foreign_socket,
        foreign_lock_folder,
        link_at_lock_folder,
        old_foreign_lock_file
    };
    for (auto squat : {Squat::link_to_victims_socket, Squat::hard_link_to_victims_socket, Squat::foreign_socket,
                       Squat::foreign_lock_folder, Squat::link_at_lock_folder, Squat::old_foreign_lock_file}) {
        SCOPED_TRACE(static_cast<int>(squat));
        test::TmpFiles decoy_files;
        decoy_files.users.push_back(victim);
        const auto lock_folder = si::lock_fallback_folder(tmp.identifier, victim);
        int held_lock = -1;
        [&] {
            // Another socket of the victim's own, served by something that shows
            // what reaches it.
            auto decoy = child({probe, decoy_files.identifier}, victim);
            ASSERT_EQ(decoy.read_line(), "primary");

            std::optional<Process> foreign;
            switch (squat) {
            case Squat::link_to_victims_socket:
                ASSERT_EQ(::symlink(decoy_files.path.c_str(), tmp.path.c_str()), 0);
                break;
            case Squat::hard_link_to_victims_socket:
                ASSERT_EQ(::link(decoy_files.path.c_str(), tmp.path.c_str()), 0);
                break;
            case Squat::foreign_socket:
                foreign.emplace(child({probe, tmp.identifier, "foreign"}));
                ASSERT_EQ(foreign->read_line(), "primary");
                break;
            case Squat::foreign_lock_folder:
                ASSERT_EQ(::mkdir(lock_folder.c_str(), 0777), 0);
                ASSERT_EQ(::chmod(lock_folder.c_str(), 0777), 0);
                held_lock = ::open((lock_folder + "/" + si::lock_file_name(tmp.identifier)).c_str(),
                                   O_RDWR | O_CREAT | O_CLOEXEC, 0666);
                ASSERT_GE(held_lock, 0);
                ASSERT_EQ(::flock(held_lock, LOCK_EX), 0);
                break;
            case Squat::link_at_lock_folder:
                ASSERT_EQ(::symlink(tmp.runtime.c_str(), lock_folder.c_str()), 0);
                break;
            case Squat::old_foreign_lock_file: {
                // Where the lock used to be: a name anybody could take first.
                const auto old = lock_folder + ".lock";
                held_lock = ::open(old.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
                ASSERT_GE(held_lock, 0);
                ASSERT_EQ(::flock(held_lock, LOCK_EX), 0);
                ::unlink(old.c_str()); // the open descriptor keeps the lock; the name goes with this case
                break;
            }
            }

            auto first = child({probe, tmp.identifier, "victim-1"}, victim);
            const auto first_outcome = first.read_line(20s);
            ASSERT_TRUE(first_outcome);
            EXPECT_NE(*first_outcome, "handed-over");
            EXPECT_TRUE(*first_outcome == "primary" || first_outcome->starts_with("unprotected: ")) << *first_outcome;
            // Nothing of another user's at the lock's place keeps the victim
            // from listening: only the socket path is shared.
            const bool lock_squat = squat == Squat::foreign_lock_folder || squat == Squat::link_at_lock_folder ||
                                    squat == Squat::old_foreign_lock_file;
            if (lock_squat) {
                EXPECT_EQ(*first_outcome, "primary");
            }
            EXPECT_TRUE(first.running());

            // A later start of the victim's either reaches that copy or runs too.
            auto second = child({probe, tmp.identifier, "victim-2"}, victim);
            const auto second_outcome = second.read_line(20s);
            ASSERT_TRUE(second_outcome);
            if (*first_outcome == "primary") {
                EXPECT_EQ(*second_outcome, "handed-over");
                const auto message = next_message(first);
                ASSERT_TRUE(message);
                EXPECT_EQ((*message)["args"].back(), "victim-2");
            } else {
                EXPECT_TRUE(second_outcome->starts_with("unprotected: ")) << *second_outcome;
            }

            // The decoy got nothing before this start of its own (which a second
            // name of its socket would turn away).
            if (squat == Squat::hard_link_to_victims_socket) ::unlink(tmp.path.c_str());
            auto sync = child({probe, decoy_files.identifier, "sync"}, victim);
            EXPECT_EQ(sync.read_line(), "handed-over");
            const auto reached = next_message(decoy);
            ASSERT_TRUE(reached);
            EXPECT_EQ((*reached)["args"].back(), "sync") << "the victim handed over to another socket of its own";
        }();

        // The copies are gone (killed); so go what they and the squat left.
        if (held_lock >= 0) ::close(held_lock);
        ::unlink(tmp.path.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(lock_folder, ignored);
    }
}
