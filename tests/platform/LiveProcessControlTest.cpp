/*
 * Slows, puts back and signals real child processes, and reads their priorities and state back
 * from the system. A process is named by a ProcessRef of pid and start, which identify gives and
 * the other calls take, so a pid that has passed to another process is told apart. Slowing records
 * the earlier priorities in slowed(), putting back works from that record, and adopt fills it from
 * a list another object left. Tests that change their own user or priority do so in a forked child
 * that answers by exit code. Some tests need root or CAP_SYS_NICE.
 */
#include "platform/LiveProcessControl.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildProcess.hpp"
#include "platform/Priority.hpp"
#include "platform/ProcFS.hpp"

using namespace tolvar;
using tolvar::test::ChildProcess;
using tolvar::test::waitFor;

namespace {

const char* threadedScript =
    "import threading, time\n"
    "threading.Thread(target=time.sleep, args=(600,), daemon=True).start()\n"
    "time.sleep(600)\n";

struct Prio {
    int nice;
    int ioClass;
    int ioLevel;
    bool operator==(const Prio&) const = default;
};

// -100 lies outside the nice range of -20 to 19, so a failed read can't pass for an expected
// priority.
Prio prioOf(pid_t tid) {
    auto nice = priority::niceOf(tid);
    auto io = priority::ioPriorityOf(tid);
    if (!nice || !io) return Prio{-100, -1, -1};
    return Prio{*nice, priority::ioClassOf(*io), priority::ioLevelOf(*io)};
}

// Sets the one thread whose id is pid, which is enough for the single-threaded children it is used
// on. A failed ASSERT ends this function, not the calling test.
void putInBackgroundByHand(pid_t pid) {
    ASSERT_TRUE(priority::setNice(pid, 19));
    ASSERT_TRUE(priority::setIoPriority(pid, priority::ioValue(priority::ioClassIdle, 0)));
}

// A child that has become another user's process (nobody's); needs root. Killed and reaped when
// the object goes.
class OthersChild {
public:
    // pid_ stays -1 without root, without a user nobody or when the pipe can't be made, so a test
    // has to look at pid() first.
    OthersChild() {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody || geteuid() != 0) return;
        uid_t uid = nobody->pw_uid;
        gid_t gid = nobody->pw_gid;
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            // The groups go before the user, because after setresuid the child no longer has the
            // right to change them. The byte is written after both, so once the constructor has
            // read it the child already belongs to nobody.
            if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(10);
            (void)!::write(ready[1], "x", 1);
            ::close(ready[1]);
            pause();
            _exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        if (::read(ready[0], &byte, 1) != 1) pid_ = -1;
        ::close(ready[0]);
    }
    ~OthersChild() {
        // kill with -1 would signal every process this one is allowed to signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace

TEST(LiveProcessControl, SlowsEveryThreadAndPutsBackTheEarlierValues) {
    ASSERT_TRUE(priority::hasCapSysNice()) << "this test runs with the right to restore priorities";
    LiveProcessControl control;
    ChildProcess child({"/usr/bin/python3", "-c", threadedScript});
    const pid_t pid = child.pid();
    // Python starts its second thread some time after the process itself exists.
    ASSERT_TRUE(waitFor([&] { return procfs::threadIds(pid).size() == 2; }, 10));
    auto threads = procfs::threadIds(pid);
    // Earlier values that are not the defaults, different per thread.
    ASSERT_TRUE(priority::setNice(threads[0], 5));
    ASSERT_TRUE(priority::setNice(threads[1], 3));
    ASSERT_TRUE(priority::setIoPriority(threads[0], priority::ioValue(priority::ioClassBestEffort, 6)));
    // Taken after the changes above, so the comparison at the end covers nice value, class and
    // level; threads[1] still has the I/O priority it started with.
    const Prio before0 = prioOf(threads[0]), before1 = prioOf(threads[1]);
    EXPECT_FALSE(isBackground(pid));

    auto process = control.identify(pid);
    ASSERT_TRUE(process);
    ASSERT_TRUE(control.setBackground(*process, true).ok());
    EXPECT_TRUE(isBackground(pid));
    for (pid_t tid : threads) {
        EXPECT_EQ(prioOf(tid).nice, 19) << tid;
        EXPECT_EQ(prioOf(tid).ioClass, priority::ioClassIdle) << tid;
    }
    ASSERT_TRUE(control.setBackground(*process, true).ok());  // again: the first earlier values are kept
    // Recorded anew, the earlier values would be 19 and idle, and putting back would change
    // nothing.
    ASSERT_EQ(control.slowed().size(), 1u);
    EXPECT_EQ(control.slowed()[0].process, *process);
    // main belongs to the thread whose id is the pid. The order of the thread list isn't assumed:
    // threads[0] was given 5 and threads[1] was given 3.
    EXPECT_EQ(control.slowed()[0].main.nice, threads[0] == pid ? 5 : 3);

    ASSERT_TRUE(control.setBackground(*process, false).ok());
    EXPECT_FALSE(isBackground(pid));
    EXPECT_EQ(prioOf(threads[0]), before0);
    EXPECT_EQ(prioOf(threads[1]), before1);
    EXPECT_TRUE(control.slowed().empty());
}

TEST(LiveProcessControl, PutsBackOnlyWhatItSlowed) {
    LiveProcessControl control;
    ChildProcess child({"/bin/sleep", "600"});
    // The same state that setBackground leaves, but reached without the control, so its list has
    // no entry to put back.
    putInBackgroundByHand(child.pid());
    auto process = control.identify(child.pid());
    ASSERT_TRUE(process);
    Outcome back = control.setBackground(*process, false);
    EXPECT_FALSE(back.ok());
    EXPECT_EQ(back.why(), "Tolvar didn't slow it down");
    EXPECT_EQ(prioOf(child.pid()).nice, 19) << "a program someone else slowed stays as they left it";
    EXPECT_TRUE(isBackground(child.pid()));
}

TEST(LiveProcessControl, AProcessSlowedByAnEarlierRunIsPutBackWhenAdopted) {
    LiveProcessControl earlier;
    ChildProcess child({"/bin/sleep", "600"});
    ASSERT_TRUE(priority::setNice(child.pid(), 4));
    auto process = earlier.identify(child.pid());
    ASSERT_TRUE(process);
    ASSERT_TRUE(earlier.setBackground(*process, true).ok());

    LiveProcessControl next;  // the next helper, with the list the first one left
    ChildProcess other({"/bin/sleep", "600"});
    auto gone = *next.identify(other.pid());
    gone.start -= 5;  // another process had that pid once
    next.adopt(earlier.slowed());
    // adopt adds to the list, so the child's entry from the call before stays. This entry names a
    // live pid with a start that doesn't match, and must not be taken in.
    next.adopt({SlowedProcess{gone, {0, 0}, {}}});
    ASSERT_TRUE(next.setBackground(*process, false).ok());
    EXPECT_EQ(prioOf(child.pid()).nice, 4);
    EXPECT_FALSE(next.setBackground(gone, false).ok()) << "a reused pid is another process";
    EXPECT_TRUE(next.slowed().empty());
}

// The list an earlier run left is outside input: whatever it says, only the user's own programs
// still in the background go back, and never above the normal priority.
TEST(LiveProcessControl, AnEarlierRunsListGivesBackNoMoreThanAUserMayHave) {
    ASSERT_TRUE(priority::hasCapSysNice()) << "this test runs with the right to raise priorities";
    const int realtime = priority::ioValue(priority::ioClassRealtime, 0);
    const int bestEffort = priority::ioValue(priority::ioClassBestEffort, 5);
    struct Case {
        const char* what;
        bool inBackground;           // where the earlier run left it
        std::optional<int> niceNow;  // set by someone since, instead of the background
        EarlierPriority recorded;
        bool reusedPid;
        bool adopted;
        int niceAfter;
    };
    // A recorded 7 comes back as it is, while -10 and -20 are held at 0, the normal priority. The
    // last two entries are not adopted, so the child keeps what it has: the 5 set since, or the 19
    // of the background.
    const std::vector<Case> cases{
        {"as it was slowed", true, std::nullopt, {7, bestEffort}, false, true, 7},
        {"a negative nice value", true, std::nullopt, {-10, 0}, false, true, 0},
        {"the real-time class", true, std::nullopt, {-20, realtime}, false, true, 0},
        {"no longer in the background", false, 5, {-5, 0}, false, false, 5},
        {"another process under the pid", true, std::nullopt, {0, 0}, true, false, 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChildProcess child({"/bin/sleep", "600"});
        if (c.inBackground) putInBackgroundByHand(child.pid());
        if (c.niceNow) {
            ASSERT_TRUE(priority::setNice(child.pid(), *c.niceNow));
        }
        // Read once the child is in its starting state, because a refused entry must leave exactly
        // this.
        const Prio before = prioOf(child.pid());
        LiveProcessControl control;
        ProcessRef process = *control.identify(child.pid());
        if (c.reusedPid) process.start -= 5;
        control.adopt({SlowedProcess{process, c.recorded, {{child.pid(), c.recorded}}}});
        EXPECT_EQ(control.slowed().size(), c.adopted ? 1u : 0u);
        Outcome back = control.setBackground(process, false);
        EXPECT_EQ(back.ok(), c.adopted) << back.why();
        const Prio after = prioOf(child.pid());
        EXPECT_EQ(after.nice, c.niceAfter);
        if (!c.adopted)
            EXPECT_EQ(after, before) << "left as it is";
        else
            EXPECT_NE(after.ioClass, priority::ioClassRealtime);
        // Matches the first case alone, where the I/O class and level come back along with the
        // nice value.
        if (c.recorded.io == bestEffort) {
            EXPECT_EQ(after, (Prio{7, priority::ioClassBestEffort, 5}));
        }
    }

    // Tolvar itself, and another user's program (which needs root to start).
    SlowedProcess self{*LiveProcessControl().identify(getpid()), {-20, realtime}, {}};
    OthersChild others;
    std::vector<SlowedProcess> strangers{self};
    if (others.pid() > 0) {
        // In the background like an entry that would be accepted, so that its owner is what sets
        // it apart.
        putInBackgroundByHand(others.pid());
        strangers.push_back(SlowedProcess{*LiveProcessControl().identify(others.pid()), {-10, 0}, {}});
    }
    const Prio selfBefore = prioOf(getpid());
    LiveProcessControl control;
    control.adopt(strangers);
    EXPECT_TRUE(control.slowed().empty());
    for (const auto& s : strangers) EXPECT_FALSE(control.setBackground(s.process, false).ok());
    EXPECT_EQ(prioOf(getpid()), selfBefore);
    if (others.pid() > 0) {
        EXPECT_EQ(prioOf(others.pid()).nice, 19) << "another user's program is left as it is";
    }
}

TEST(LiveProcessControl, RefusesWhatIsNotTheSameProcessOrNotAProgramToActOn) {
    LiveProcessControl control;
    // To kill, 0 means the caller's own group and a negative number a whole group, so neither
    // names one process.
    EXPECT_FALSE(control.identify(0));
    EXPECT_FALSE(control.identify(-5));
    ChildProcess child({"/bin/sleep", "600"});
    ProcessRef process = *control.identify(child.pid());
    // The child's live pid with a start one lower: if start were not compared, terminate or kill
    // would hit the child.
    ProcessRef reused{process.pid, process.start - 1};

    struct Case {
        const char* what;
        ProcessRef process;
        std::string why;
    } cases[] = {
        {"init", ProcessRef{1, 0}, "it is not a program Tolvar acts on"},
        {"every process", ProcessRef{-1, 0}, "it is not a program Tolvar acts on"},
        {"the helper itself", *control.identify(getpid()), "it is Tolvar itself"},
        {"a reused pid", reused, "it has ended and another program has its process id now"},
    };
    // Each action has to refuse by itself, with the same reason as check, since a caller may not
    // have asked check first. For -1 this matters most, as kill takes it to mean every process.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(control.check(c.process).why(), c.why);
        EXPECT_EQ(control.setBackground(c.process, true).why(), c.why);
        EXPECT_EQ(control.terminate(c.process).why(), c.why);
        EXPECT_EQ(control.kill(c.process).why(), c.why);
    }
    EXPECT_TRUE(child.running()) << "nothing reached the child under a wrong start";
    EXPECT_EQ(prioOf(child.pid()).nice, 0);
    EXPECT_EQ(prioOf(getpid()).nice, 0);

    child.signal(SIGKILL);
    ASSERT_TRUE(child.waitExit(5));
    EXPECT_EQ(control.terminate(process).why(), "it has ended");
    EXPECT_EQ(control.setBackground(process, true).why(), "it has ended");
}

TEST(LiveProcessControl, TerminatesAndKillsTheNamedProcess) {
    LiveProcessControl control;
    ChildProcess polite({"/bin/sleep", "600"});
    ChildProcess stubborn({"/bin/sh", "-c", "trap '' TERM; while :; do sleep 1; done"});
    // SigIgn is a hexadecimal mask in which signal n is bit n-1, so SIGTERM, number 15, is bit 14
    // or 0x4000. The label with its tab is 8 characters long and the mask has 16 digits.
    auto ignoresTerm = [&] {
        auto status = procfs::readProcess(stubborn.pid(), "status");
        size_t at = status ? status->find("SigIgn:\t") : std::string::npos;
        return at != std::string::npos && (std::stoull(status->substr(at + 8, 16), nullptr, 16) >> (SIGTERM - 1)) & 1;
    };
    // A TERM sent before the shell has run its trap would end it.
    ASSERT_TRUE(waitFor(ignoresTerm, 10));
    ASSERT_TRUE(control.terminate(*control.identify(polite.pid())).ok());
    EXPECT_EQ(polite.waitExit(5), 128 + SIGTERM);
    // Success means that the signal was sent, not that the process ended.
    ASSERT_TRUE(control.terminate(*control.identify(stubborn.pid())).ok());
    EXPECT_TRUE(stubborn.running());
    ASSERT_TRUE(control.kill(*control.identify(stubborn.pid())).ok());
    EXPECT_EQ(stubborn.waitExit(5), 128 + SIGKILL);
}

TEST(LiveProcessControl, SignalsAGroupOnlyWhileItHoldsNothingButTheNamedProcesses) {
    LiveProcessControl control;
    // Its own session and group: the shell (then sleep) leads it, a second sleep belongs to it.
    ChildProcess leader({"/usr/bin/setsid", "/bin/sh", "-c", "sleep 600 & exec sleep 601"});
    const pid_t group = leader.pid();
    // Scans afresh at each call. A process that ends between the two reads is left out, since both
    // must succeed.
    auto members = [&] {
        std::vector<ProcessRef> found;
        for (pid_t pid : procfs::listPids()) {
            auto stat = procfs::readStat(pid);
            auto process = control.identify(pid);
            if (stat && stat->pgrp == group && process) found.push_back(*process);
        }
        return found;
    };
    // exec keeps the pid, so the leader's name changes from sh to sleep; seeing sleep means the
    // shell has finished setting up the group.
    auto leaderIsSleep = [&] {
        auto stat = procfs::readStat(group);
        return stat && stat->comm == "sleep";
    };
    ASSERT_TRUE(waitFor([&] { return members().size() == 2 && leaderIsSleep(); }, 10));
    auto all = members();
    auto leaderOnly = std::vector<ProcessRef>{*control.identify(group)};

    // One unnamed member is enough to refuse the whole signal, so the leader goes on running
    // although it was named.
    Outcome partial = control.signalGroup(group, leaderOnly, SIGTERM);
    EXPECT_NE(partial.why().find("its process group now holds another program (pid "), std::string::npos)
        << partial.why();
    EXPECT_TRUE(leader.running());
    // Signalling group 1 would come down to kill(-1), which means every process, and the caller's
    // own group would include this test.
    EXPECT_EQ(control.signalGroup(1, all, SIGTERM).why(), "it is not a process group Tolvar signals");
    EXPECT_EQ(control.signalGroup(getpgrp(), all, SIGTERM).why(), "it is Tolvar's own process group");

    ASSERT_TRUE(control.signalGroup(group, all, SIGTERM).ok());
    EXPECT_EQ(leader.waitExit(5), 128 + SIGTERM);
    // The second sleep is the leader's child and not this process's, so it can't be waited for
    // directly; the scan repeats until it is gone.
    EXPECT_TRUE(waitFor([&] { return members().empty(); }, 5));
    EXPECT_EQ(control.signalGroup(group, all, SIGTERM).why(), "it has ended");
}

TEST(LiveProcessControl, LeavesAnotherUsersProcessAloneEvenWithTheRightToRenice) {
    OthersChild others;
    if (others.pid() <= 0) GTEST_SKIP() << "needs root to start a process as nobody";
    LiveProcessControl control;
    auto process = control.identify(others.pid());
    ASSERT_TRUE(process);
    // identify does find another user's process; the refusal comes from check and from the actions
    // themselves.
    EXPECT_EQ(control.check(*process).why(), "it belongs to another user");
    EXPECT_EQ(control.setBackground(*process, true).why(), "it belongs to another user");
    EXPECT_EQ(control.terminate(*process).why(), "it belongs to another user");
    EXPECT_EQ(prioOf(others.pid()).nice, 0);
    EXPECT_FALSE(isBackground(others.pid()));
    int status = 0;
    EXPECT_EQ(waitpid(others.pid(), &status, WNOHANG), 0) << "still running";
}

TEST(LiveProcessControl, AnOrdinaryUserCannotRestoreSoNothingIsSlowed) {
    const passwd* nobody = getpwnam("nobody");
    if (!nobody || geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // Becoming nobody can't be undone here, so a child does it. Codes 10 to 15 tell the parent
    // which step failed, and _exit keeps the child from running on into the remaining tests.
    pid_t tester = fork();
    if (tester == 0) {
        // As nobody, with no right to lower a nice value again.
        rlimit none{0, 0};
        // The lowest nice value an ordinary user may set is 20 minus this limit; with 0 that is
        // 20, so no value can be lowered.
        setrlimit(RLIMIT_NICE, &none);
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(10);
        if (priority::hasCapSysNice()) _exit(11);
        LiveProcessControl control;
        Outcome may = control.mayRestore();
        if (may.ok()) _exit(12);
        if (may.why().find("setcap cap_sys_nice=ep") == std::string::npos) _exit(13);
        // The target is nobody's own process, so its owner can't be the reason for the refusal.
        pid_t own = fork();
        if (own == 0) {
            pause();
            _exit(0);
        }
        // Failures are kept in code instead of exiting at once, so that own is killed and reaped
        // either way.
        int code = 0;
        auto process = control.identify(own);
        if (!process || control.setBackground(*process, true).ok())
            code = 14;  // must refuse
        else if (prioOf(own).nice != 0 || prioOf(own).ioClass == priority::ioClassIdle)
            code = 15;  // and leave it as it was
        ::kill(own, SIGKILL);
        waitpid(own, nullptr, 0);
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(tester, &status, 0), tester);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LiveProcessControl, TheHelperTakesItselfOutOfTheBackground) {
    // A forked copy stands in for the helper, so this test process keeps its own priority.
    pid_t copy = fork();
    if (copy == 0) {
        if (!priority::setNice(getpid(), 19) ||
            !priority::setIoPriority(getpid(), priority::ioValue(priority::ioClassIdle, 0)))
            _exit(10);
        if (!isBackground(getpid())) _exit(11);
        if (!leaveBackgroundOwn() || isBackground(getpid())) _exit(12);
        // Being out of the background could still mean a raised nice value, so the normal 0 is
        // checked as well.
        _exit(prioOf(getpid()).nice == 0 ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(copy, &status, 0), copy);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
