/*
 * Checks with real processes and a real lock file that one process at a time gets a home folder's
 * lock. Holder forks a child that takes the lock and reports over a pipe before the constructor
 * returns, so holding() is settled at once; inChild runs steps whose effects must end with their
 * process. The tests compare what acquire, attempt, take and holder give while the lock is held,
 * once it is free, and when the folder or file can't be used.
 */
#include "platform/HelperLock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "TempHome.hpp"
#include "foundation/Files.hpp"

using namespace tolvar;
using tolvar::test::TempDir;

namespace {

// A child process that holds the lock until told to let go (or, with `holdFor`, by itself after
// that many milliseconds). Reaped when the fixture ends.
class Holder {
public:
    Holder(const std::string& home, int holdFor = -1) {
        // ready carries the child's one-byte answer. release carries no data: the child waits for
        // its end, which comes when the last write end is closed. So the child must close its own
        // copy of release[1], or its read would wait for ever.
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            auto lock = HelperLock::acquire(home, 0);
            char ok = lock ? 'y' : 'n';
            if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
            if (holdFor >= 0) {
                ::usleep(static_cast<useconds_t>(holdFor) * 1000);
            } else {
                char c;
                while (::read(release[0], &c, 1) > 0) {
                }
            }
            ::_exit(0);  // the lock goes with the process
        }
        ::close(ready[1]);
        ::close(release[0]);
        releaseFd_ = release[1];
        char ok = 'n';
        // A child that died before answering gives end of file here, as the parent has closed its
        // own write end, and counts as not holding.
        if (::read(ready[0], &ok, 1) != 1) ok = 'n';
        ::close(ready[0]);
        holding_ = ok == 'y';
    }
    ~Holder() {
        // Has to come before waitpid: a child waiting on the pipe would not end, and neither would
        // this wait.
        letGo();
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // Can be called again, since the descriptor is forgotten after the first close. It doesn't
    // wait for the child, so the lock may stay taken a moment longer.
    void letGo() {
        if (releaseFd_ >= 0) ::close(releaseFd_);
        releaseFd_ = -1;
    }
    pid_t pid() const { return pid_; }
    bool holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    int releaseFd_ = -1;
    bool holding_ = false;
};

// Runs f in a child and gives its exit status (0 when every check in it passed).
template <class F>
int inChild(F&& f) {
    // A gtest failure in the child would not reach the parent, so f returns a number that does.
    // 100 stands for a child ended by a signal.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(f());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace

TEST(HelperLock, TakenAtOnceWhenFreeAndTheFileNamesUs) {
    TempDir dir;
    std::string home = dir / "deep/home";
    auto lock = HelperLock::acquire(home, 3);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->path(), home + "/helper.lock");
    EXPECT_EQ(*readFile(HelperLock::file(home)), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(HelperLock::holder(home), ::getpid());
}

TEST(HelperLock, SecondProcessWaitsItsTimeAndGetsNothing) {
    TempDir dir;
    Holder first(dir.path());
    ASSERT_TRUE(first.holding());
    EXPECT_FALSE(HelperLock::acquire(dir.path(), 0.5));
    EXPECT_FALSE(HelperLock::acquire(dir.path(), 0));
    // The failed attempts must not have put their own pid in the file.
    EXPECT_EQ(HelperLock::holder(dir.path()), first.pid());
}

// Only another holder means another helper; a folder or file that cannot be used says what and where.
TEST(HelperLock, OnlyAnotherHolderIsHeldElsewhereAndAnyOtherFailureSaysWhatFailed) {
    TempDir dir;
    const std::string file = dir.write("a-file", "x");
    Holder first(dir / "held");
    ASSERT_TRUE(first.holding());
    ASSERT_EQ(::mkdir((dir / "linked-lock").c_str(), 0700), 0);
    // Nothing exists at target, so an open that followed the link could create it. The expected
    // message is the text of ELOOP, which open gives for a link under O_NOFOLLOW.
    ASSERT_EQ(::symlink((dir / "target").c_str(), HelperLock::file(dir / "linked-lock").c_str()), 0);
    struct Case {
        std::string home;
        bool heldElsewhere;
        std::string why;
    } cases[] = {
        {dir / "held", true, ""},
        {file, false, "couldn't create " + file + ": Not a directory"},
        {file + "/below", false, "couldn't create " + file + "/below: Not a directory"},
        {dir / "linked-lock", false,
         "couldn't open " + HelperLock::file(dir / "linked-lock") + ": Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        HelperLock::Attempt attempt = HelperLock::attempt(c.home, 0.3);
        EXPECT_FALSE(attempt.lock) << c.home;
        EXPECT_EQ(attempt.heldElsewhere, c.heldElsewhere) << c.home;
        EXPECT_EQ(attempt.why, c.why) << c.home;
    }
    HelperLock::Attempt free = HelperLock::attempt(dir / "free", 0);
    EXPECT_TRUE(free.lock);
    EXPECT_FALSE(free.heldElsewhere);
    EXPECT_EQ(free.why, "");
}

TEST(HelperLock, TakenWithinTheWaitOnceTheHolderLetsGo) {
    TempDir dir;
    // The child lets go by itself after 500 ms, because this process sits in acquire and couldn't
    // tell it to.
    Holder first(dir.path(), 500);
    ASSERT_TRUE(first.holding());
    auto lock = HelperLock::acquire(dir.path(), 20);
    ASSERT_TRUE(lock) << "the lock came free during the wait";
    EXPECT_EQ(HelperLock::holder(dir.path()), ::getpid());
    EXPECT_EQ(*readFile(HelperLock::file(dir.path())), std::to_string(::getpid()) + "\n");
}

TEST(HelperLock, ALockOfAnEndedProcessIsFree) {
    TempDir dir;
    pid_t ended;
    {
        // The end of this scope reaps the child, so its pid doesn't even name a zombie afterwards.
        Holder first(dir.path());
        ASSERT_TRUE(first.holding());
        ended = first.pid();
    }
    EXPECT_FALSE(HelperLock::holder(dir.path()).has_value()) << "the file still names " << ended;
    EXPECT_TRUE(HelperLock::acquire(dir.path(), 0));
}

TEST(HelperLock, TakeKeepsTheLockForTheProcess) {
    TempDir dir;
    // The lock stays with the process that takes it, so this runs in a child, and the number
    // returned names the step that failed.
    int status = inChild([&] {
        if (!HelperLock::take(dir.path(), 3)) return 1;
        // A second take gives true at once, whatever the home folder, and touches no file.
        if (!HelperLock::take(dir / "elsewhere", 0)) return 2;
        if (fileExists(HelperLock::file(dir / "elsewhere"))) return 3;
        // Another copy in this home cannot have it.
        if (HelperLock::acquire(dir.path(), 0)) return 4;
        return 0;
    });
    EXPECT_EQ(status, 0);

    // The first child's exit has freed the lock, so this one can get it. The test process itself
    // took nothing, so take in the next child really has to try.
    Holder other(dir.path());
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(inChild([&] { return HelperLock::take(dir.path(), 0.3) ? 1 : 0; }), 0);
}

TEST(HelperLock, HolderReadsOnlyALivePositiveNumber) {
    TempDir dir;
    std::string me = std::to_string(::getpid());
    // Nobody locks here, so the answer comes from the text. Leading spaces, a plus sign or a
    // missing line break are accepted, trailing letters are not, and 99999999999 is beyond the
    // largest 32-bit pid, 2147483647.
    struct {
        std::string content;
        bool named;
    } cases[] = {
        {"  " + me + "\n", true}, {me, true},  {"+" + me + "\n", true}, {"0\n", false},          {"-5\n", false},
        {"abc\n", false},         {"", false}, {me + "x\n", false},     {"99999999999\n", false}};
    for (const auto& c : cases) {
        dir.write("helper.lock", c.content);
        if (c.named)
            EXPECT_EQ(HelperLock::holder(dir.path()), ::getpid()) << c.content;
        else
            EXPECT_FALSE(HelperLock::holder(dir.path()).has_value()) << c.content;
    }
    EXPECT_FALSE(HelperLock::holder(dir / "nowhere").has_value());
}

TEST(HelperLock, NeverFollowsALink) {
    TempDir dir;
    TempDir elsewhere;
    std::string target = elsewhere.write("precious", "keep me");
    ASSERT_EQ(::symlink(target.c_str(), HelperLock::file(dir.path()).c_str()), 0);
    EXPECT_FALSE(HelperLock::acquire(dir.path(), 0));
    EXPECT_EQ(*readFile(target), "keep me");
}
