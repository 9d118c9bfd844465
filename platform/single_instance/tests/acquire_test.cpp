// acquire and the running copy's clean-up, inside one process: every start
// here is of the same user, so a second acquire is a real second start.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <utility>

#include "platform/single_instance/single_instance.hpp"
#include "test_support.hpp"

namespace si = platform::single_instance;
using namespace std::chrono_literals;

namespace {

// The hand-over every start here sends. The empty argument and the one with a space must arrive
// unchanged, since the tests compare what the listener gets with this value as a whole.
const si::HandOver me{"/here", {"/opt/app", "--flag", "", "x y"}};

// A 300 ms lock wait keeps the tests that hold the lock short; 2 s bounds each hand-over.
si::Settings quick() {
    si::Settings settings;
    settings.lock_wait = 300ms;
    settings.io_timeout = 2s;
    return settings;
}

// Gives an Unprotected outcome's own reason, for failure messages and for exact comparison; the
// other two outcomes get a fixed word.
std::string reason(const si::Outcome& outcome) {
    if (auto* u = std::get_if<si::Unprotected>(&outcome)) return u->reason;
    return std::holds_alternative<si::Primary>(outcome) ? "primary" : "handed over";
}

// lstat describes a link itself rather than where it points; nullopt stands for nothing at the
// path.
std::optional<struct stat> stat_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

// A socket file with nobody listening: what a copy that was killed leaves.
void leave_dead_socket(const std::string& path) {
    // bind makes the socket file, and with no listen and the descriptor closed, nothing ever
    // accepts on it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

// A listening socket of this user's elsewhere: what its session bus is to a
// start that a link at the socket path would lead there.
class Decoy {
  public:
    // Non-blocking so that received() stops once no connection is waiting; bound_ is true only
    // when both bind and listen worked.
    explicit Decoy(std::string path) : path_(std::move(path)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0;
    }
    // Closes the listener and removes its file from the path it was made at.
    ~Decoy() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    bool bound() const { return bound_; }
    const std::string& path() const { return path_; }
    // The bytes of every connection made so far, each read to its end.
    std::string received() const {
        // accept4 fails as soon as no connection is waiting, which ends the loop. Each recv reads
        // until that peer closes, so an empty result means no start sent anything here.
        std::string out;
        for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ::close(c)) {
            char buffer[4096];
            for (ssize_t n; (n = ::recv(c, buffer, sizeof buffer, 0)) > 0;)
                out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

  private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

} // namespace

// The first start becomes the running copy, with an owner-only socket at the expected path. Once
// its listener runs, a second start connects and its hand-over reaches the callback.
TEST(Acquire, FirstStartListensAndASecondHandsItsMessageOver) {
    test::TmpFiles tmp;
    test::Received received;
    platform::Runtime runtime(2, 4);

    auto first = si::acquire(tmp.identifier, me, quick());
    ASSERT_TRUE(std::holds_alternative<si::Primary>(first)) << reason(first);
    auto& primary = std::get<si::Primary>(first);
    EXPECT_EQ(primary.path(), tmp.path);
    const auto st = stat_of(tmp.path);
    ASSERT_TRUE(st);
    EXPECT_TRUE(S_ISSOCK(st->st_mode));
    EXPECT_EQ(st->st_mode & 0777, 0600u);
    // The second start's hand-over is read only once this listener runs.
    primary.start_listener(received.callback(), runtime);

    auto second = si::acquire(tmp.identifier, me, quick());
    EXPECT_TRUE(std::holds_alternative<si::HandedOver>(second)) << reason(second);
    EXPECT_EQ(received.next(), me);
}

// Each case leaves something at the socket path before a start. Only an empty path or a dead
// socket of this user's may be claimed. Anything else leaves the copy unprotected, with the file
// at the path keeping its inode. No case may hand over, and the decoy, another listener of this
// user's, must get nothing, so no start followed a link or a moved socket to it.
TEST(Acquire, WhatIsAlreadyAtThePathDecidesWhetherTheStartMayClaimIt) {
    enum class Left {
        nothing,
        dead_own_socket,
        dead_foreign_socket,
        own_regular_file,
        dangling_link,
        link_to_own_listener,
        hard_link_to_own_listener,
        moved_own_listener,
    };
    // primary: whether the start should become the running copy; left_untouched: whether the same
    // inode must still be at the path.
    const struct {
        Left left;
        bool primary;
        bool left_untouched;
    } cases[] = {
        {Left::nothing, true, false},
        {Left::dead_own_socket, true, false},
        {Left::dead_foreign_socket, false, true},
        {Left::own_regular_file, false, true},
        {Left::dangling_link, false, true},
        {Left::link_to_own_listener, false, true},
        {Left::hard_link_to_own_listener, false, true},
        {Left::moved_own_listener, false, true},
    };
    for (const auto& c : cases) {
        // The enum's number tells which case failed.
        SCOPED_TRACE(static_cast<int>(c.left));
        test::TmpFiles tmp;
        Decoy decoy(tmp.runtime + "/bus");
        ASSERT_TRUE(decoy.bound());
        switch (c.left) {
        case Left::nothing:
            break;
        case Left::dead_own_socket:
            leave_dead_socket(tmp.path);
            break;
        case Left::dead_foreign_socket:
            leave_dead_socket(tmp.path);
            // Giving the file to another user needs the right to change owners.
            ASSERT_EQ(::lchown(tmp.path.c_str(), test::nobody, test::nobody), 0);
            break;
        case Left::own_regular_file:
            std::ofstream(tmp.path) << "not a socket";
            break;
        case Left::dangling_link:
            ASSERT_EQ(::symlink("/nonexistent/target", tmp.path.c_str()), 0);
            break;
        case Left::link_to_own_listener:
            ASSERT_EQ(::symlink(decoy.path().c_str(), tmp.path.c_str()), 0);
            break;
        case Left::hard_link_to_own_listener:
            // A socket file of this user's, but not one a copy listens on.
            ASSERT_EQ(::link(decoy.path().c_str(), tmp.path.c_str()), 0);
            break;
        case Left::moved_own_listener:
            // Its one name, but the listener made it elsewhere: what a link
            // swapped in after the look at the path would lead to.
            ASSERT_EQ(::rename(decoy.path().c_str(), tmp.path.c_str()), 0);
            break;
        }
        // Taken with lstat, so for the link cases this is the link's own inode, and "untouched"
        // means the link itself was not replaced.
        const auto before = stat_of(tmp.path);
        auto outcome = si::acquire(tmp.identifier, me, quick());
        EXPECT_EQ(std::holds_alternative<si::Primary>(outcome), c.primary) << reason(outcome);
        EXPECT_FALSE(std::holds_alternative<si::HandedOver>(outcome));
        EXPECT_EQ(decoy.received(), "") << "the start was handed over to another socket";
        const auto after = stat_of(tmp.path);
        // A claimed path must end up as a socket that takes connections.
        if (c.left_untouched) {
            ASSERT_TRUE(after);
            EXPECT_EQ(after->st_ino, before->st_ino);
        } else {
            ASSERT_TRUE(after);
            EXPECT_TRUE(S_ISSOCK(after->st_mode));
            EXPECT_TRUE(test::accepts_connections(tmp.path));
        }
    }
}

TEST(Acquire, TooLongAPathLeavesTheCopyUnprotected) {
    // 120 more characters push the socket path past what a sockaddr_un can hold.
    const std::string identifier = test::unique_identifier() + std::string(120, 'x');
    auto outcome = si::acquire(identifier, me, quick());
    EXPECT_EQ(reason(outcome), "the socket path is too long");
}

// A lock held elsewhere keeps a start from claiming the path. After lock_wait it runs unprotected
// and makes no socket. Once a copy listens, a start still hands over while the lock is held, as
// connecting does not wait for it.
TEST(Acquire, AStartHoldingTheLockBlocksClaimingButNotHandingOver) {
    test::TmpFiles tmp;
    // flock locks taken through separate opens conflict even within one process, so this holder
    // blocks acquire's own open of the same file.
    const int held = ::open(tmp.lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // Nobody listens: claiming needs the lock, so after the wait the copy runs unprotected.
    auto blocked = si::acquire(tmp.identifier, me, quick());
    EXPECT_EQ(reason(blocked), "another start held the start-up lock too long");
    EXPECT_FALSE(stat_of(tmp.path));

    ::close(held);
    test::Received received;
    platform::Runtime runtime(1, 2);
    auto first = si::acquire(tmp.identifier, me, quick());
    ASSERT_TRUE(std::holds_alternative<si::Primary>(first)) << reason(first);
    std::get<si::Primary>(first).start_listener(received.callback(), runtime);

    // A running copy takes hand-overs whoever holds the lock.
    const int again = ::open(tmp.lock_path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(again, LOCK_EX), 0);
    auto second = si::acquire(tmp.identifier, me, quick());
    EXPECT_TRUE(std::holds_alternative<si::HandedOver>(second)) << reason(second);
    EXPECT_EQ(received.next(), me);
    ::close(again);
}

// decide returns a Claim that holds the lock but makes no socket. Its raw descriptor is wrapped in
// a new Claim, and meanwhile another start times out on the lock. listen() turns it into the
// running copy and closes that descriptor, which F_GETFD then reports as closed.
TEST(Acquire, AClaimHoldsTheLockUntilItListensAlsoWhenCarriedAcrossByItsDescriptor) {
    test::TmpFiles tmp;
    auto role = si::decide(tmp.identifier, me, quick());
    ASSERT_TRUE(std::holds_alternative<si::Claim>(role));
    EXPECT_FALSE(stat_of(tmp.path)) << "deciding makes no socket";

    // As the executable hands the claim to the program library.
    const int descriptor = std::get<si::Claim>(role).release_lock().release();
    ASSERT_GE(descriptor, 0);
    si::Claim carried(tmp.identifier, platform::UniqueFd(descriptor), quick());
    EXPECT_EQ(reason(si::acquire(tmp.identifier, me, quick())), "another start held the start-up lock too long");

    test::Received received;
    platform::Runtime runtime(1, 2);
    auto outcome = std::move(carried).listen();
    ASSERT_TRUE(std::holds_alternative<si::Primary>(outcome)) << reason(outcome);
    std::get<si::Primary>(outcome).start_listener(received.callback(), runtime);
    EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1) << "listening lets the lock go";

    // decide alone also hands over once a copy listens.
    auto second = si::decide(tmp.identifier, me, quick());
    EXPECT_TRUE(std::holds_alternative<si::HandedOver>(second));
    EXPECT_EQ(received.next(), me);
}

// The lock file goes into XDG_RUNTIME_DIR only when that is set, absolute and not writable by
// others; otherwise it goes into the fallback folder, which must then be exactly 0700 and the
// effective user's. Each case still becomes the running copy.
TEST(Acquire, TheLockLivesInAFolderOnlyItsUserCanWrite) {
    enum class Runtime { ours, unset, relative, writable_by_others };
    const struct {
        Runtime runtime;
        bool in_runtime;
    } cases[] = {
        {Runtime::ours, true},
        {Runtime::unset, false},
        {Runtime::relative, false},
        {Runtime::writable_by_others, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.runtime));
        test::TmpFiles tmp;
        if (c.runtime == Runtime::unset) ::unsetenv("XDG_RUNTIME_DIR");
        // "runtime" does not start with '/', so it counts as no runtime folder.
        if (c.runtime == Runtime::relative) ::setenv("XDG_RUNTIME_DIR", "runtime", 1);
        if (c.runtime == Runtime::writable_by_others) {
            // 0777 gives group and others write access, which check_folder refuses.
            ASSERT_EQ(::chmod(tmp.runtime.c_str(), 0777), 0);
        }
        auto outcome = si::acquire(tmp.identifier, me, quick());
        ASSERT_TRUE(std::holds_alternative<si::Primary>(outcome)) << reason(outcome);

        const auto fallback = si::lock_fallback_folder(tmp.identifier, ::geteuid());
        const auto name = si::lock_file_name(tmp.identifier);
        // The lock file exists in exactly one of the two folders.
        EXPECT_EQ(stat_of(tmp.lock_path()).has_value(), c.in_runtime);
        EXPECT_EQ(stat_of(fallback + "/" + name).has_value(), !c.in_runtime);
        if (!c.in_runtime) {
            const auto folder = stat_of(fallback);
            ASSERT_TRUE(folder);
            // The 07777 mask includes the set-id and sticky bits, so the mode must be exactly
            // 0700.
            EXPECT_EQ(folder->st_mode & 07777, 0700u);
            EXPECT_EQ(folder->st_uid, ::geteuid());
        }
    }
}

// Someone else's object takes the name the lock needs: a foreign fallback folder, a link there to
// our own folder, a foreign file there, or a foreign lock file in the runtime folder. The lock is
// not had, but the copy still listens and takes hand-overs, and the squatted object keeps its
// inode and owner.
TEST(Acquire, ALockThatCannotBeHadSafelyLeavesTheRaceOpenButTheCopyListening) {
    enum class Squat { foreign_folder, link_to_own_folder, foreign_file, foreign_lock_in_runtime };
    for (auto squat :
         {Squat::foreign_folder, Squat::link_to_own_folder, Squat::foreign_file, Squat::foreign_lock_in_runtime}) {
        SCOPED_TRACE(static_cast<int>(squat));
        test::TmpFiles tmp;
        const auto fallback = si::lock_fallback_folder(tmp.identifier, ::geteuid());
        std::string squatted = fallback;
        // With no runtime folder, the fallback folder is the one tried.
        if (squat != Squat::foreign_lock_in_runtime) ::unsetenv("XDG_RUNTIME_DIR");
        switch (squat) {
        case Squat::foreign_folder:
            // Writable by all but owned by nobody, so the owner check refuses it.
            ASSERT_EQ(::mkdir(fallback.c_str(), 0777), 0);
            ASSERT_EQ(::chown(fallback.c_str(), test::nobody, test::nobody), 0);
            break;
        case Squat::link_to_own_folder:
            // fallback_folder opens without following links, so the link is refused and no lock is
            // made through it; the check below confirms this.
            ASSERT_EQ(::symlink(tmp.runtime.c_str(), fallback.c_str()), 0);
            break;
        case Squat::foreign_file:
            // mkdir then fails with EEXIST, and opening a plain file as a folder fails.
            std::ofstream(fallback) << "";
            ASSERT_EQ(::chown(fallback.c_str(), test::nobody, test::nobody), 0);
            break;
        case Squat::foreign_lock_in_runtime:
            // The runtime folder is ours, but whether opening this file fails or fstat then finds
            // another owner, the lock is refused.
            squatted = tmp.lock_path();
            std::ofstream(squatted) << "";
            ASSERT_EQ(::chown(squatted.c_str(), test::nobody, test::nobody), 0);
            break;
        }
        const auto before = stat_of(squatted);
        ASSERT_TRUE(before);

        test::Received received;
        platform::Runtime runtime(1, 2);
        auto first = si::acquire(tmp.identifier, me, quick());
        ASSERT_TRUE(std::holds_alternative<si::Primary>(first)) << reason(first);
        std::get<si::Primary>(first).start_listener(received.callback(), runtime);
        auto second = si::acquire(tmp.identifier, me, quick());
        EXPECT_TRUE(std::holds_alternative<si::HandedOver>(second)) << reason(second);
        EXPECT_EQ(received.next(), me);

        const auto after = stat_of(squatted);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->st_ino, before->st_ino);
        EXPECT_EQ(after->st_uid, before->st_uid);
        if (squat == Squat::link_to_own_folder) {
            EXPECT_FALSE(stat_of(tmp.lock_path())) << "made through the link";
        }
    }
}

// clean_up removes the socket file, and a second call is tolerated. The next start finds the path
// empty and becomes the running copy, and the old listener's callback gets nothing.
TEST(CleanUp, RemovesTheSocketFileOnceAndStopsServing) {
    test::TmpFiles tmp;
    test::Received received;
    platform::Runtime runtime(1, 2);
    auto outcome = si::acquire(tmp.identifier, me, quick());
    ASSERT_TRUE(std::holds_alternative<si::Primary>(outcome));
    auto& primary = std::get<si::Primary>(outcome);
    primary.start_listener(received.callback(), runtime);

    primary.clean_up();
    EXPECT_FALSE(stat_of(tmp.path));
    primary.clean_up();
    // With the file gone the next start is the running copy.
    auto next = si::acquire(tmp.identifier, me, quick());
    EXPECT_TRUE(std::holds_alternative<si::Primary>(next)) << reason(next);
    EXPECT_FALSE(received.next(200ms));
}

// Once the file at the path has been replaced by another inode, clean_up must leave it. The
// expectation is that it checks which file is there rather than going by the name.
TEST(CleanUp, LeavesAFileThatIsNoLongerThisCopys) {
    test::TmpFiles tmp;
    auto outcome = si::acquire(tmp.identifier, me, quick());
    ASSERT_TRUE(std::holds_alternative<si::Primary>(outcome));
    ASSERT_EQ(::unlink(tmp.path.c_str()), 0);
    leave_dead_socket(tmp.path);
    const auto other = stat_of(tmp.path);

    std::get<si::Primary>(outcome).clean_up();
    const auto after = stat_of(tmp.path);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->st_ino, other->st_ino);
}

// Destroying a Primary that was moved out of the outcome removes its socket file, and a function
// kept from it may still be called afterwards. A function taken from a new Primary removes that
// copy's file.
TEST(CleanUp, TheFunctionOutlivesAMovedPrimaryAndDestructionCleansUp) {
    test::TmpFiles tmp;
    platform::Runtime runtime(1, 2);
    std::function<void()> clean_up;
    {
        auto outcome = si::acquire(tmp.identifier, me, quick());
        ASSERT_TRUE(std::holds_alternative<si::Primary>(outcome));
        si::Primary primary = std::move(std::get<si::Primary>(outcome));
        clean_up = primary.clean_up_function();
        // A callback that ignores hand-overs is enough here.
        primary.start_listener([](auto, auto) {}, runtime);
        EXPECT_TRUE(stat_of(tmp.path));
    }
    // Destroying the running copy's handle gave the role up; the kept
    // function is now a harmless repeat.
    EXPECT_FALSE(stat_of(tmp.path));
    clean_up();

    auto outcome = si::acquire(tmp.identifier, me, quick());
    ASSERT_TRUE(std::holds_alternative<si::Primary>(outcome));
    clean_up = std::get<si::Primary>(outcome).clean_up_function();
    clean_up();
    EXPECT_FALSE(stat_of(tmp.path));
}
