#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "ChildProcess.hpp"
#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "platform/LiveProcessControl.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "sampling/LiveProcessSource.hpp"
#include "sampling/ProcessFacts.hpp"
#include "services/LiveServiceProcesses.hpp"
#include "services/RunningServers.hpp"
#include "services/ServiceMachine.hpp"
#include "services/ServiceRunner.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// True while /proc lists the pid in any state, a zombie included.
bool listed(pid_t pid) { return isDirectory("/proc/" + std::to_string(pid)); }

class Live : public ::testing::Test {
protected:
    TempHome home;
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("tolvar.brain");
    std::shared_ptr<LiveProcessControl> control = std::make_shared<LiveProcessControl>();
    std::shared_ptr<LiveServiceProcesses> shared = std::make_shared<LiveServiceProcesses>(*queue, *control);
    LiveServiceProcesses& live = *shared;
    // What the runners work through: the live process table and control beside the launcher.
    ServiceMachine machine{shared, std::make_shared<LiveProcessSource>(), control};

    ~Live() override { queue->stop(); }

    ServiceProcesses::Launch shell(const std::string& line) {
        ServiceProcesses::Launch l;
        l.program = "/bin/sh";
        l.arguments = {"-c", line};
        l.environment = {{"PATH", "/usr/bin:/bin"}, {"GREETING", "hello"}};
        return l;
    }
};

}  // namespace

TEST_F(Live, AChildInItsOwnGroupWritesItsLogAndIsReapedWhenItEnds) {
    auto l = shell("echo \"$GREETING from $(pwd)\"; echo oops >&2; exit 3");
    l.directory = home.path();
    l.logPath = home / "out.log";
    std::promise<Termination> ended;
    auto launched = queue->sync([&] { return live.launch(l, [&](Termination t) { ended.set_value(t); }); });
    ASSERT_GT(launched.pid, 0) << launched.error;
    auto end = ended.get_future();
    ASSERT_EQ(end.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(end.get(), (Termination{false, 3}));
    EXPECT_EQ(slurp(home / "out.log"), "hello from " + home.path() + "\noops\n");
    EXPECT_TRUE(
        waitFor([&] { return !listed(launched.pid) && queue->sync([&] { return live.childrenWatched(); }) == 0; }, 5));
}

TEST_F(Live, SignalsEndAGroupAndAMissingFolderIsTheSystemsReason) {
    auto l = shell("sleep 30 & sleep 30 & wait");
    std::promise<Termination> ended;
    auto launched = queue->sync([&] { return live.launch(l, [&](Termination t) { ended.set_value(t); }); });
    ASSERT_GT(launched.pid, 0);
    EXPECT_EQ(machine.groupOf(launched.pid), launched.pid);
    ASSERT_TRUE(waitFor([&] { return machine.groupMembers(launched.pid).size() == 3; }, 5));
    auto members = machine.groupMembers(launched.pid);
    EXPECT_FALSE(machine.control->signalGroup(launched.pid, {members[0]}, SIGTERM).ok());  // not every member named
    EXPECT_TRUE(machine.control->signalGroup(launched.pid, members, SIGTERM).ok());
    auto end = ended.get_future();
    ASSERT_EQ(end.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(end.get(), (Termination{true, SIGTERM}));
    for (const auto& m : members) EXPECT_TRUE(waitFor([&] { return !machine.alive(m.pid); }, 5));
    EXPECT_FALSE(machine.control->signalGroup(getpgrp(), {}, 0).ok());
    EXPECT_FALSE(machine.signal({1, 0}, 0).ok());

    l.directory = home / "missing";
    auto refused = queue->sync([&] { return live.launch(l, nullptr); });
    EXPECT_EQ(refused.pid, 0);
    EXPECT_EQ(refused.error, "No such file or directory");
}

TEST_F(Live, ARunnerStartsStopsAndLeavesNoZombie) {
    Paths::ensure();
    Service s("web", "Web");
    s.command = {"sleep", "1001.5"};  // no other test runs this
    std::vector<std::string> events;
    std::atomic<int> changes{0};
    auto runner = queue->sync([&] {
        auto r = ServiceRunner::make(
            s, [&](ServiceRunner::Level, const std::string& t) { events.push_back(t); }, machine, *queue);
        r->changed = [&] { ++changes; };
        r->start(false);
        return r;
    });
    auto pid = queue->sync([&] { return runner->status.pid; });
    ASSERT_TRUE(pid) << queue->sync([&] { return events.empty() ? std::string() : events.back(); });
    ASSERT_TRUE(waitFor([&] { return commandLine(*pid) == s.command; }, 10));
    EXPECT_TRUE(fileExists(Paths::serviceLog("web")));
    EXPECT_EQ(parentPid(*pid), getpid());

    queue->sync([&] { runner->stop(); });
    EXPECT_TRUE(waitFor([&] { return !listed(*pid); }, 10));  // ended and reaped
    EXPECT_EQ(queue->sync([&] { return runner->status.state; }), ServiceStatus::State::stopped);
    queue->sync([&] { runner.reset(); });
}

// Another user's program with the service's command line is theirs, not a copy: the service
// starts its own and the other program is never watched or signalled. Needs root and setpriv.
TEST_F(Live, AnotherUsersProgramIsNoCopyOfAService) {
    if (geteuid() != 0 || !isExecutableFile("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root to run a program as nobody";
    Paths::ensure();
    Service s("web", "Web");
    s.command = {"sleep", "1002.5"};  // no other test runs this
    ChildProcess theirs({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sleep", "1002.5"});
    ASSERT_TRUE(waitFor([&] { return commandLine(theirs.pid()) == s.command; }, 10));
    EXPECT_FALSE(queue->sync([&] { return machine.isUsers(theirs.pid()); }));

    auto runner = queue->sync([&] {
        auto r = ServiceRunner::make(
            s, [](ServiceRunner::Level, const std::string&) {}, machine, *queue);
        r->start(true);
        return r;
    });
    auto pid = queue->sync([&] { return runner->status.pid; });
    ASSERT_TRUE(pid);
    EXPECT_NE(*pid, theirs.pid());
    EXPECT_FALSE(queue->sync([&] { return runner->status.adopted; }));
    EXPECT_TRUE(queue->sync([&] { return machine.isUsers(*pid); }));
    queue->sync([&] { runner->stop(); });
    EXPECT_TRUE(waitFor([&] { return !listed(*pid); }, 10));
    EXPECT_TRUE(theirs.running()) << "never signalled";
    queue->sync([&] { runner.reset(); });
}

TEST_F(Live, ARestartKillsAProgramThatIgnoresSigtermAfterTheGrace) {
    Paths::ensure();
    Service s("stubborn", "Stubborn");
    s.command = {"/bin/sh", "-c", "trap '' TERM; while :; do sleep 0.2; done"};
    auto runner = queue->sync([&] {
        auto r = ServiceRunner::make(s, nullptr, machine, *queue);
        r->start(false);
        return r;
    });
    auto first = queue->sync([&] { return runner->status.pid; });
    ASSERT_TRUE(first);
    // The login shell has become the program and the program has set its trap.
    auto trapping = [&](pid_t pid) {
        return commandLine(pid) == s.command && !RunningServers::descendants(pid).empty();
    };
    ASSERT_TRUE(waitFor([&] { return trapping(*first); }, 10));
    auto begin = std::chrono::steady_clock::now();
    queue->sync([&] { runner->restart(); });
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(took, ServiceRunner::grace - 0.1);
    auto second = queue->sync([&] { return runner->status.pid; });
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_TRUE(waitFor([&] { return !listed(*first); }, 5));

    // A stop kills it after the grace as well, and its whole group goes.
    ASSERT_TRUE(waitFor([&] { return trapping(*second); }, 10));
    queue->sync([&] { runner->stop(); });
    EXPECT_TRUE(listed(*second));
    EXPECT_TRUE(
        waitFor([&] { return !listed(*second) && machine.groupMembers(*second).empty(); }, ServiceRunner::grace + 5));
    queue->sync([&] { runner.reset(); });
}
