// Real copies of a program started one after another, each its own process,
// some as another user (these tests run as root and switch children to
// "nobody").

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "child_process.hpp"
#include "test_support.hpp"

using namespace std::chrono_literals;

namespace {

const std::string probe = SINGLE_INSTANCE_PROBE;
const std::string R = "\xEF\xBF\xBD"; // U+FFFD

class Copies : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "switching children to another user needs root";
    }

    test::Child start(std::vector<std::string> args = {}, std::optional<uid_t> user = std::nullopt,
                      std::string cwd = "/") {
        args.insert(args.begin(), {probe, tmp.identifier});
        return test::Child({args, std::move(cwd), user});
    }

    std::optional<ino_t> inode() const {
        struct stat st {};
        if (::lstat(tmp.path.c_str(), &st) != 0) return std::nullopt;
        return st.st_ino;
    }

    test::TmpFiles tmp;
};

// One hand-over as the running copy printed it.
std::optional<nlohmann::json> next_message(test::Child& primary) {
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
    EXPECT_EQ(outcome, "unprotected: the copy on the socket belongs to another user");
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
    test::Gate gate;
    std::vector<test::Child> children;
    for (int i = 0; i < copies; ++i)
        children.emplace_back(
            test::Spawn{{probe, tmp.identifier, "copy-" + std::to_string(i)}, "/", std::nullopt, &gate});
    gate.open();

    test::Child* running = nullptr;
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
