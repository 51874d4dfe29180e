#include "sampling/ProcessScanner.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "ChildProcess.hpp"
#include "FakeSources.hpp"
#include "LiveChild.hpp"
#include "foundation/Config.hpp"
#include "platform/ProcFS.hpp"
#include "sampling/LiveProcessSource.hpp"
#include "sampling/ProcessSource.hpp"
#include "sampling/Sampler.hpp"

using namespace tolvar;

namespace {

constexpr double gib = 1024.0 * 1024.0 * 1024.0;

using test::FakeProcess;
using test::FakeTable;
using test::proc;

std::vector<pid_t> pidsOf(const std::vector<Program>& list) {
    std::vector<pid_t> out;
    for (const auto& p : list) out.push_back(p.pid);
    return out;
}

struct ScannerTest : ::testing::Test {
    std::shared_ptr<FakeTable> fake = std::make_shared<FakeTable>();
    std::unique_ptr<ProcessScanner> scanner;
    ProcessScanner& s() {
        if (!scanner) scanner = std::make_unique<ProcessScanner>(fake);
        return *scanner;
    }
};

}  // namespace

TEST_F(ScannerTest, ProcessorUseIsMeasuredBetweenPasses) {
    fake->add(10, proc("busy", 1));
    fake->add(11, proc("calm", 2));
    auto first = s().scanAll(6, 100);
    for (const auto& row : s().lastPass()) EXPECT_EQ(row.cpu, 0);
    EXPECT_TRUE(first.cpu.empty());

    fake->advance(2);
    fake->table[10].cpuTicks += FakeTable::ticksFor(150, 2);
    fake->table[11].cpuTicks += FakeTable::ticksFor(0.5, 2);
    auto second = s().scanAll(6, 100);
    ASSERT_EQ(second.cpu.size(), 1u);  // below 1 % is not busy
    EXPECT_EQ(second.cpu[0].pid, 10);
    EXPECT_NEAR(second.cpu[0].cpuPercent, 150, 1e-6);
    EXPECT_EQ(pidsOf(second.memory), (std::vector<pid_t>{11, 10}));
    EXPECT_EQ(s().busyNames(), (std::set<std::string>{"busy"}));

    // A pass that cannot read a process loses its baseline: 0 % the next time it is read.
    fake->table[10].unreadable = true;
    fake->advance(2);
    s().scanAll(6, 100);
    EXPECT_EQ(s().lastPass().size(), 1u);
    fake->table[10].unreadable = false;
    fake->table[10].cpuTicks += FakeTable::ticksFor(100, 2);
    fake->advance(2);
    s().scanAll(6, 100);
    EXPECT_EQ(s().lastPass()[0].cpu, 0);

    // CPU time that went backwards counts as 0.
    fake->table[10].cpuTicks -= 5;
    fake->advance(2);
    s().scanAll(6, 100);
    EXPECT_EQ(s().lastPass()[0].cpu, 0);
}

TEST_F(ScannerTest, ARefusedProcessIsAskedAgainOnlyEverySixthPass) {
    auto& p = fake->add(20, proc("other", 1));
    p.denied = true;
    s().scanAll(6, 100);
    EXPECT_EQ(fake->usageAsks[20], 1);
    for (int pass = 2; pass <= 5; ++pass) s().scanAll(6, 100);
    EXPECT_EQ(fake->usageAsks[20], 1);
    s().scanAll(6, 100);  // pass 6
    EXPECT_EQ(fake->usageAsks[20], 2);
    // An ordinary failure is asked again at once.
    fake->add(21, proc("flaky", 1)).unreadable = true;
    s().scanAll(6, 100);
    s().scanAll(6, 100);
    EXPECT_EQ(fake->usageAsks[21], 2);
}

TEST_F(ScannerTest, WritesAreCountedAboveOneMebibyteAndHandedOutOnce) {
    const std::uint64_t mib = 1024 * 1024;
    fake->add(30, proc("exact", 0.1)).written = 0;
    fake->add(31, proc("more", 0.1)).written = 0;
    fake->add(32, proc("big writer", 0.1)).written = 0;
    s().scanAll(6, 100);
    fake->table[30].written = mib;
    fake->table[31].written = mib + 1;
    fake->table[32].written = 3 * mib;
    s().scanAll(6, 100);
    auto writers = s().takeWriters(8, 0);
    EXPECT_EQ(writers, (std::vector<Writer>{{"big writer", 3.0 * mib / gib}, {"more", (mib + 1.0) / gib}}));
    EXPECT_TRUE(s().takeWriters(8, 0).empty());

    // Growth sums across passes under the program's name; the tally is emptied even when
    // nothing is handed out.
    fake->table[32].written = *fake->table[32].written + 2 * mib;
    s().scanAll(6, 100);
    fake->table[32].written = *fake->table[32].written + 2 * mib;
    s().scanAll(6, 100);
    EXPECT_TRUE(s().takeWriters(8, 1).empty());
    EXPECT_TRUE(s().takeWriters(8, 0).empty());
    fake->table[31].written = *fake->table[31].written + 5 * mib;
    fake->table[32].written = *fake->table[32].written + 4 * mib;
    s().scanAll(6, 100);
    EXPECT_EQ(s().takeWriters(1, 0), (std::vector<Writer>{{"more", 5.0 * mib / gib}}));
}

TEST_F(ScannerTest, BigProcessesAreMeasuredEveryThirdPass) {
    // Big means at least 0.3 GB with some of it swapped out; the resident size says nothing here
    // (it counts file pages that the footprint leaves out).
    auto& big = fake->add(40, proc("big", 2));
    big.residentGB = 2.5;
    big.swappedGB = 0.5;
    big.memory = TaskMemory{0.5, 0.25};
    auto& small = fake->add(41, proc("small", 0.29));
    small.swappedGB = 0.1;
    small.memory = TaskMemory{0.1, 0};
    auto& tiny = fake->add(42, proc("tiny swap", 1));
    tiny.swappedGB = 0.005;
    tiny.memory = TaskMemory{0.005, 0};
    auto& inMemory = fake->add(43, proc("all in memory", 3));
    inMemory.residentGB = 1;
    inMemory.memory = TaskMemory{0, 0};

    s().scanAll(6, 100);  // pass 1
    EXPECT_EQ(s().swapped(), (std::map<pid_t, double>{{40, 0.5}}));
    EXPECT_EQ(s().gpu(), (std::map<pid_t, double>{{40, 0.25}}));
    EXPECT_EQ(fake->memoryAsks[41], 0);
    EXPECT_EQ(fake->memoryAsks[42], 1);
    EXPECT_EQ(fake->memoryAsks[43], 0) << "nothing swapped out: not asked";

    fake->table[40].memory = TaskMemory{1.5, 0};
    s().scanAll(6, 100);  // pass 2: carried over
    s().scanAll(6, 100);  // pass 3
    EXPECT_EQ(fake->memoryAsks[40], 1);
    EXPECT_EQ(s().swapped(), (std::map<pid_t, double>{{40, 0.5}}));
    s().scanAll(6, 100);  // pass 4: measured again
    EXPECT_EQ(fake->memoryAsks[40], 2);
    EXPECT_EQ(s().swapped(), (std::map<pid_t, double>{{40, 1.5}}));
    EXPECT_TRUE(s().gpu().empty());

    fake->table[40].footprintGB = 0.2;  // no longer big: no entries after this pass
    s().scanAll(6, 100);
    EXPECT_TRUE(s().swapped().empty());
}

TEST_F(ScannerTest, TheHelperItselfIsMeasuredButNeverListed) {
    fake->add(fake->self, proc("tolvar", 5, 0));
    fake->add(50, proc("worker", 1, 0));
    s().scanAll(6, 0.5);
    fake->advance(1);
    fake->table[fake->self].cpuTicks += FakeTable::ticksFor(50, 1);
    fake->table[50].cpuTicks += FakeTable::ticksFor(10, 1);
    auto r = s().scanAll(6, 0.5);
    EXPECT_EQ(s().lastPass().size(), 2u);
    EXPECT_EQ(pidsOf(r.memory), (std::vector<pid_t>{50}));
    EXPECT_EQ(pidsOf(r.cpu), (std::vector<pid_t>{50}));
    EXPECT_EQ(pidsOf(r.big), (std::vector<pid_t>{50}));
    EXPECT_EQ(s().busyNames(), (std::set<std::string>{"worker"}));
}

TEST_F(ScannerTest, ListsAreLimitedStableAndBuiltAsPrograms) {
    for (pid_t pid = 60; pid < 66; ++pid) fake->add(pid, proc("p" + std::to_string(pid), pid == 62 ? 3 : 1));
    auto& child = fake->add(66, proc("child", 1));
    child.parent = 62;
    auto r = s().scanAll(0, 1);
    EXPECT_TRUE(r.memory.empty());
    EXPECT_TRUE(r.cpu.empty());
    EXPECT_EQ(pidsOf(r.big), (std::vector<pid_t>{62, 60, 61, 63, 64, 65, 66}));
    r = s().scanAll(3, 2);
    EXPECT_EQ(pidsOf(r.memory), (std::vector<pid_t>{62, 60, 61}));
    EXPECT_EQ(pidsOf(r.big), (std::vector<pid_t>{62}));
    auto scanned = s().scan(10);
    auto row = std::find_if(scanned.memory.begin(), scanned.memory.end(), [](const Program& p) { return p.pid == 66; });
    ASSERT_NE(row, scanned.memory.end());
    EXPECT_EQ(row->name, "child");
    EXPECT_EQ(row->startedBy, "p62");
    EXPECT_FALSE(row->isApp);
    EXPECT_FALSE(scanned.memory[0].startedBy);  // a child of pid 1 has no ancestors
    EXPECT_EQ(s().parent(66), 62);
    EXPECT_FALSE(s().parent(60));
    EXPECT_EQ(s().pids([](const std::string& n) { return n.rfind("p6", 0) == 0; }),
              (std::vector<pid_t>{60, 61, 62, 63, 64, 65}));
}

TEST_F(ScannerTest, AnotherProcessUnderAKnownPidIsNotMistakenForTheOldOne) {
    auto& old = fake->add(70, proc("old", 1, 1000));
    old.startTicks = 100;
    s().scanAll(6, 100);
    EXPECT_EQ(s().identity(70).name, "old");
    fake->advance(1);
    auto fresh = proc("newcomer", 1, 5000);  // far more CPU time than the old one had
    fresh.startTicks = 200;
    fake->add(70, fresh);
    s().scanAll(6, 100);
    EXPECT_EQ(s().lastPass()[0].cpu, 0);
    EXPECT_EQ(s().identity(70).name, "newcomer");
    EXPECT_EQ(s().shortName(70), "newcomer");
}

TEST_F(ScannerTest, IdentitiesAndKnownToolsAreCachedPerProcess) {
    auto agent = proc("claude", 1.5);
    agent.path = "/usr/local/bin/claude";
    fake->add(80, agent);
    fake->add(81, proc("ollama", 0.04));
    fake->add(82, proc("plain", 2));
    s().scanAll(6, 100);
    auto tools = s().knownTools(0.05);
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].second.name, "Claude Code");
    EXPECT_EQ(tools[0].first, (Program{80, "claude", 1.5, 0, std::nullopt, false}));
    EXPECT_EQ(s().knownTools(0).size(), 2u);
    s().knownTools(0);
    EXPECT_EQ(fake->nameAsks[80], 1);
}

TEST_F(ScannerTest, SessionChildrenAndWhetherTheyMayBeStopped) {
    auto agent = proc("claude", 0.5);
    agent.path = "/usr/local/bin/claude";
    agent.startTicks = 5;
    fake->add(100, agent);
    auto shell = proc("zsh", 0.01);
    shell.parent = 100;
    fake->add(101, shell);
    auto small = proc("vite", 0.1);
    small.parent = 101;
    small.commandLine = {"node", "vite"};
    fake->add(102, small);
    auto server = proc("next-server", 0.5);
    server.parent = 101;
    fake->add(103, server);
    auto listener = proc("api", 0.5);
    listener.parent = 101;
    listener.listening = true;
    fake->add(104, listener);
    auto ai = proc("llama-server", 1);
    ai.path = "/usr/local/bin/llama-server";
    ai.parent = 101;
    fake->add(105, ai);
    auto kept = proc("vim", 0.5);
    kept.parent = 101;
    fake->add(106, kept);
    auto emulator = proc("gradle", 0.3);
    emulator.parent = 101;
    emulator.commandLine = {"./gradlew", "installDebug"};
    fake->add(107, emulator);
    fake->add(108, proc("unrelated", 3));

    const Config config;
    s().scanAll(6, 100);
    auto found = s().sessionChildren(config);
    std::vector<pid_t> pids;
    for (const auto& c : found.children) pids.push_back(c.pid);
    // The shell (zsh) is a child too; vim is kept by the clean-up's keep list.
    EXPECT_EQ(pids, (std::vector<pid_t>{101, 102, 103, 104, 105, 107}));
    EXPECT_EQ(found.liveSessions, (std::set<pid_t>{100}));
    auto child = [&](pid_t pid) {
        return *std::find_if(found.children.begin(), found.children.end(),
                             [&](const SessionChild& c) { return c.pid == pid; });
    };
    EXPECT_EQ(child(102).session, 100);
    EXPECT_EQ(child(102).sessionName, "Claude Code");
    EXPECT_EQ(child(102).gb, 0.1);
    EXPECT_TRUE(child(102).stoppable);  // small child of a live session: no check
    EXPECT_EQ(fake->listenAsks[102], 0);
    EXPECT_FALSE(child(103).stoppable);  // big, not listening
    EXPECT_TRUE(child(104).stoppable);   // listening
    EXPECT_TRUE(child(105).stoppable);   // a local AI server
    EXPECT_EQ(fake->listenAsks[105], 0);
    EXPECT_EQ(child(107).drives, (std::set<DeviceKind>{DeviceKind::androidEmulator}));

    // Listening answers are kept for 30 s.
    fake->table[103].listening = true;
    fake->advance(29);
    s().scanAll(6, 100);
    found = s().sessionChildren(config);
    EXPECT_FALSE(child(103).stoppable);
    fake->advance(1);
    found = s().sessionChildren(config);
    EXPECT_TRUE(child(103).stoppable);

    // The session ends: small children are stoppable only if they listen.
    fake->table[100].startTicks = 6;  // its pid now names another process
    fake->table[102].footprintGB = 0.1;
    s().scanAll(6, 100);
    found = s().sessionChildren(config);
    EXPECT_TRUE(found.liveSessions.empty());
    EXPECT_FALSE(child(102).stoppable);
    EXPECT_EQ(fake->listenAsks[102], 1);
    // The session finding is made once per process.
    EXPECT_EQ(child(102).session, 100);
}

TEST_F(ScannerTest, ASessionTooFarUpOwnsNothing) {
    auto agent = proc("claude", 0.5);
    agent.path = "/usr/local/bin/claude";
    fake->add(200, agent);
    pid_t parent = 200;
    for (pid_t pid = 201; pid <= 230; ++pid) {
        auto p = proc("level", 0.01);
        p.parent = parent;
        fake->add(pid, p);
        parent = pid;
    }
    s().scanAll(6, 100);
    EXPECT_FALSE(s().sessionOwner(230));  // 30 levels below the session
    // An answer cut off by depth is not kept for the processes nearer the session.
    auto near = s().sessionOwner(220);
    ASSERT_TRUE(near);
    EXPECT_EQ(near->pid, 200);
    EXPECT_EQ(s().sessionOwner(224)->pid, 200);  // 24 levels: within reach
}

TEST(ProcessScannerLive, APassOverTheRealTableSeesABusyChild) {
    tolvar::test::LiveChild busy({tolvar::test::pythonPath(), "-c", "while True: pass"});
    ProcessScanner scanner;
    scanner.scanAll(6, 0);
    auto ticks = [&] {
        auto stat = procfs::readStat(busy.pid());
        return stat ? stat->utime + stat->stime : 0;
    };
    const auto start = ticks();
    while (ticks() < start + 10) usleep(10'000);  // until it has used some processor time
    auto r = scanner.scanAll(400, 0);
    auto inPass = std::find_if(scanner.lastPass().begin(), scanner.lastPass().end(),
                               [&](const PassRow& row) { return row.pid == busy.pid(); });
    ASSERT_NE(inPass, scanner.lastPass().end());
    EXPECT_GT(inPass->cpu, 0);
    EXPECT_GT(inPass->gb, 0);
    EXPECT_TRUE(std::any_of(scanner.lastPass().begin(), scanner.lastPass().end(),
                            [](const PassRow& row) { return row.pid == getpid(); }));
    auto program = std::find_if(r.big.begin(), r.big.end(), [&](const Program& p) { return p.pid == busy.pid(); });
    ASSERT_NE(program, r.big.end());
    EXPECT_EQ(program->name, "python3 (inline script)");
    EXPECT_FALSE(std::any_of(r.big.begin(), r.big.end(), [](const Program& p) { return p.pid == getpid(); }));
    EXPECT_EQ(scanner.shortName(busy.pid()), "python3");
    EXPECT_EQ(scanner.parent(busy.pid()), getpid());
    const pid_t ended = busy.pid();
    busy.stop();
    scanner.scanAll(6, 0);
    EXPECT_FALSE(std::any_of(scanner.lastPass().begin(), scanner.lastPass().end(),
                             [&](const PassRow& row) { return row.pid == ended; }));
}

namespace {

// A process table that also tells CPU time to the nanosecond, kernel threads and processes on a
// processor, and counts the asks for write counters.
class RunningTable : public FakeTable {
public:
    std::map<pid_t, std::uint64_t> nanos;
    std::set<pid_t> kernelThreads, onProcessor;
    std::map<pid_t, int> writeAsks;

    std::optional<ProcessUsage> usage(pid_t pid, bool withSwap, UsageRefusal& refusal) override {
        auto u = FakeTable::usage(pid, withSwap, refusal);
        if (u) {
            u->kernelThread = kernelThreads.count(pid) != 0;
            u->running = onProcessor.count(pid) != 0;
        }
        return u;
    }
    std::optional<std::uint64_t> writtenBytes(pid_t pid) override {
        ++writeAsks[pid];
        return FakeTable::writtenBytes(pid);
    }
    std::optional<std::uint64_t> cpuNanos(pid_t pid) override {
        auto it = nanos.find(pid);
        if (it == nanos.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace

TEST(ProcessScannerWrites, AProcessThatHasNotRunIsNotAskedAgainAndLosesNothing) {
    const std::uint64_t mib = 1024 * 1024;
    auto table = std::make_shared<RunningTable>();
    table->add(60, proc("idle", 0.1)).written = 0;
    table->add(61, proc("runner", 0.1)).written = 0;
    table->add(62, proc("kworker", 0)).written = 0;
    table->add(63, proc("on cpu", 0.1)).written = 0;
    table->add(64, proc("no clock", 0.1)).written = 0;
    table->nanos = {{60, 100}, {61, 100}, {62, 100}, {63, 100}};
    table->kernelThreads = {62};
    table->onProcessor = {63};
    ProcessScanner scanner(table);

    scanner.scanAll(6, 100);
    EXPECT_EQ(table->writeAsks, (std::map<pid_t, int>{{60, 1}, {61, 1}, {63, 1}, {64, 1}}));

    // Only what ran is asked: the runner, the one on a processor now, and one whose clock
    // cannot be read. A kernel thread is never asked, yet it has its row.
    table->nanos[61] = 5'000'000;
    table->table[61].written = 3 * mib;
    table->table[63].written = 2 * mib;
    table->table[64].written = 4 * mib;
    scanner.scanAll(6, 100);
    EXPECT_EQ(table->writeAsks, (std::map<pid_t, int>{{60, 1}, {61, 2}, {63, 2}, {64, 2}}));
    EXPECT_EQ(scanner.lastPass().size(), 5u);
    EXPECT_EQ(
        scanner.takeWriters(8, 0),
        (std::vector<Writer>{{"no clock", 4.0 * mib / gib}, {"runner", 3.0 * mib / gib}, {"on cpu", 2.0 * mib / gib}}));

    // It runs again: all it wrote since its counter was last read is counted, once.
    table->nanos[60] = 900;
    table->table[60].written = 2 * mib;
    scanner.scanAll(6, 100);
    EXPECT_EQ(table->writeAsks[60], 2);
    scanner.scanAll(6, 100);
    EXPECT_EQ(table->writeAsks[60], 2);
    EXPECT_EQ(scanner.takeWriters(8, 0), (std::vector<Writer>{{"idle", 2.0 * mib / gib}}));
    EXPECT_EQ(table->writeAsks.count(62), 0u);
}

TEST(ProcessScannerLive, ASleepingChildIsNotAskedForItsWritesUntilItRuns) {
    // Counts the asks for write counters of the live table.
    struct CountingSource : LiveProcessSource {
        std::map<pid_t, int> asks;
        std::optional<std::uint64_t> writtenBytes(pid_t pid) override {
            ++asks[pid];
            return LiveProcessSource::writtenBytes(pid);
        }
    };
    char folder[] = "/var/tmp/tolvar-writes-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string file = std::string(folder) + "/written";
    // Writes 3 MiB to the file on SIGUSR1; otherwise sleeps.
    const std::string script =
        "import os, signal, sys\n"
        "def write(*_):\n"
        "    with open(sys.argv[1], 'wb') as f: f.write(b'x' * 3 * 1024 * 1024)\n"
        "signal.signal(signal.SIGUSR1, write)\n"
        "print('ready', flush=True)\n"
        "while True: signal.pause()\n";
    tolvar::test::LiveChild child({tolvar::test::pythonPath(), "-c", script, file}, {}, {}, true);
    ASSERT_EQ(child.firstLine(), "ready");
    auto state = [&] {
        auto stat = procfs::readStat(child.pid());
        return stat ? stat->state : '?';
    };
    tolvar::test::waitFor([&] { return state() == 'S'; }, 1);
    ASSERT_EQ(state(), 'S');

    auto source = std::make_shared<CountingSource>();
    ProcessScanner scanner(source);
    scanner.scanAll(6, 100);
    scanner.scanAll(6, 100);
    const int asked = source->asks[child.pid()];
    scanner.scanAll(6, 100);
    EXPECT_EQ(source->asks[child.pid()], asked);  // asleep all along: its counter still holds
    for (const auto& row : scanner.lastPass()) {
        if (auto stat = procfs::readStat(row.pid); stat && procfs::isKernelThread(*stat)) {
            EXPECT_EQ(source->asks.count(row.pid), 0u) << row.pid;
        }
    }
    scanner.takeWriters(8, 0);

    kill(child.pid(), SIGUSR1);
    auto size = [&] {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_size : 0;
    };
    tolvar::test::waitFor([&] { return size() >= 3 * 1024 * 1024; }, 4);
    ASSERT_EQ(size(), 3 * 1024 * 1024);
    tolvar::test::waitFor([&] { return state() == 'S'; }, 1);
    // Asleep that long, it rests: a run this short (below what wakes the resting ones) is read
    // in its turn, within five passes, and then all it wrote is counted.
    for (int p = 0; p < 5 && source->asks[child.pid()] == asked; ++p) scanner.scanAll(6, 100);
    EXPECT_EQ(source->asks[child.pid()], asked + 1);
    auto writers = scanner.takeWriters(8, 0);
    auto python = std::find_if(writers.begin(), writers.end(),
                               [](const Writer& w) { return w.name == "python3 (inline script)"; });
    ASSERT_NE(python, writers.end());
    EXPECT_GE(python->gb, 3.0 / 1024);

    child.stop();
    std::remove(file.c_str());
    rmdir(folder);
}

TEST(ProcessScannerMemory, AProcessThatHasNotRunIsNotReadAgain) {
    // Counts the reads that leave the memory figures out (they come back 0 here).
    struct Table : RunningTable {
        std::map<pid_t, int> withoutMemory;
        std::optional<ProcessUsage> usageButMemory(pid_t pid, UsageRefusal& refusal) override {
            ++withoutMemory[pid];
            auto u = usage(pid, false, refusal);
            if (u) u->footprintBytes = u->residentBytes = 0;
            return u;
        }
    };
    auto table = std::make_shared<Table>();
    table->add(69, proc("parent", 0.2));
    table->add(70, proc("idle", 0.5)).parent = 69;
    table->add(71, proc("runner", 0.7));
    table->add(72, proc("no clock", 0.9));
    table->add(73, proc("kworker", 0));
    table->nanos = {{69, 100}, {70, 100}, {71, 100}, {73, 100}};
    table->kernelThreads = {73};
    ProcessScanner scanner(table);
    auto gbOf = [&](pid_t pid) {
        for (const auto& row : scanner.lastPass())
            if (row.pid == pid) return row.gb;
        return -1.0;
    };
    auto pass = [&] {
        table->usageAsks.clear();
        table->withoutMemory.clear();
        scanner.scanAll(6, 100);
    };

    pass();
    EXPECT_TRUE(table->withoutMemory.empty());

    // Only what ran, or cannot tell, is read: the others keep all that was read of them, the
    // kernel thread included.
    table->nanos[71] = 200;
    table->table[70].cpuTicks = 7;  // not seen: its clock says it has not run
    pass();
    EXPECT_EQ(table->usageAsks, (std::map<pid_t, int>{{71, 1}, {72, 1}}));
    EXPECT_TRUE(table->withoutMemory.empty());
    EXPECT_EQ(scanner.lastPass().size(), 5u);
    EXPECT_DOUBLE_EQ(gbOf(70), 0.5);
    EXPECT_DOUBLE_EQ(gbOf(71), 0.7);
    EXPECT_DOUBLE_EQ(gbOf(72), 0.9);
    EXPECT_EQ(scanner.parent(70), 69);
    EXPECT_EQ(scanner.shortName(73), "kworker");

    // Its parent ran, and is still the same process: nothing of it is read.
    table->nanos[69] = 300;
    pass();
    EXPECT_EQ(table->usageAsks, (std::map<pid_t, int>{{69, 1}, {72, 1}}));

    // Another process took its parent's pid (so its parent ended): stat is read again, and the
    // memory still holds.
    table->table[69].startTicks = 9;
    table->nanos[69] = 20;
    pass();
    EXPECT_EQ(table->withoutMemory, (std::map<pid_t, int>{{70, 1}}));
    EXPECT_DOUBLE_EQ(gbOf(70), 0.5);

    // Its parent ended: it is read, and its new parent seen.
    table->remove(69);
    table->table[70].parent = 1;
    pass();
    EXPECT_EQ(table->withoutMemory, (std::map<pid_t, int>{{70, 1}}));
    EXPECT_FALSE(scanner.parent(70));

    // A parent listed after its child cannot vouch for it yet: the child is read every time.
    table->add(74, proc("child", 0.1)).parent = 75;
    table->add(75, proc("later parent", 0.1));
    table->nanos[74] = table->nanos[75] = 100;
    pass();
    pass();
    EXPECT_EQ(table->withoutMemory, (std::map<pid_t, int>{{74, 1}}));
    EXPECT_EQ(table->usageAsks.count(75), 0u);
    table->remove(74);
    table->remove(75);

    // Another process under the same pid, with a clock of its own, is read whole.
    table->table[70].startTicks = 2;
    table->table[70].footprintGB = 1.5;
    table->nanos[70] = 40;
    pass();
    EXPECT_DOUBLE_EQ(gbOf(70), 1.5);

    // With swap in use, pages leave a sleeping process: everything is read every time.
    table->swapping = true;
    pass();
    EXPECT_TRUE(table->withoutMemory.empty());
    EXPECT_EQ(table->usageAsks.count(70), 1u);
    EXPECT_DOUBLE_EQ(gbOf(70), 1.5);
}

namespace {

// A table that also tells where the kernel stands in handing out pids, as the live one does.
class MarkedTable : public FakeTable {
public:
    PidMark mark{100, 50, 1000, 32768};
    int listings = 0;
    bool unbounded = false;  // the source cannot tell the new pids apart

    // Started the ordinary way: the pid handed out next.
    FakeProcess& start(pid_t pid, FakeProcess p) {
        mark.last = pid;
        ++mark.forks;
        return add(pid, std::move(p));
    }
    std::vector<pid_t> pids() override {
        ++listings;
        return FakeTable::pids();
    }
    std::optional<std::uint64_t> cpuNanos(pid_t pid) override {
        auto it = table.find(pid);
        if (it == table.end()) return std::nullopt;
        return it->second.cpuTicks * 10'000'000 + 1;
    }
    std::optional<PidMark> pidMark() override { return mark; }
    std::optional<std::vector<pid_t>> processesBetween(const PidMark& before, const PidMark& after,
                                                       std::size_t) override {
        if (unbounded) return std::nullopt;
        std::vector<pid_t> born;
        for (const auto& [pid, p] : table)
            if (pid > before.last && pid <= after.last) born.push_back(pid);
        return born;
    }
};

}  // namespace

TEST(ProcessScannerPids, NewProcessesAreThoseHandedOutSinceAndEveryPidIsListedNowAndThen) {
    auto table = std::make_shared<MarkedTable>();
    table->add(10, proc("a", 0.1));
    table->add(20, proc("b", 0.1));
    table->add(100, proc("c", 0.1));
    ProcessScanner scanner(table);
    auto pass = [&] {
        scanner.scanAll(6, 100);
        std::vector<pid_t> pids;
        for (const auto& row : scanner.lastPass()) pids.push_back(row.pid);
        std::sort(pids.begin(), pids.end());
        return pids;
    };
    using Pids = std::vector<pid_t>;
    EXPECT_EQ(pass(), (Pids{10, 20, 100}));
    EXPECT_EQ(table->listings, 1);

    // Two started, one ended, one refused from now on, one placed by hand below the last pid
    // (as a tool restoring a saved process does): no listing until the tenth pass.
    table->start(101, proc("d", 0.1));
    table->start(105, proc("e", 0.1));
    table->remove(20);
    table->table[10].denied = true;  // it ran: its owner changed
    table->table[10].cpuTicks += 5;
    table->add(50, proc("placed", 0.1));
    EXPECT_EQ(pass(), (Pids{100, 101, 105}));
    EXPECT_EQ(table->usageAsks[10], 2);
    for (int p = 3; p <= 5; ++p) EXPECT_EQ(pass(), (Pids{100, 101, 105}));
    EXPECT_EQ(table->usageAsks[10], 2);
    EXPECT_EQ(pass(), (Pids{100, 101, 105}));  // the sixth: the refused one is asked again
    EXPECT_EQ(table->usageAsks[10], 3);
    EXPECT_EQ(table->listings, 1);
    for (int p = 7; p <= 9; ++p) pass();
    EXPECT_EQ(table->listings, 1);
    EXPECT_EQ(pass(), (Pids{50, 100, 101, 105}));  // the tenth lists every pid
    EXPECT_EQ(table->listings, 2);

    // When the source cannot tell which pids are new, every pid is listed at once.
    table->unbounded = true;
    table->add(60, proc("placed later", 0.1));
    EXPECT_EQ(pass(), (Pids{50, 60, 100, 101, 105}));
    EXPECT_EQ(table->listings, 3);
    table->unbounded = false;
    table->start(106, proc("f", 0.1));
    EXPECT_EQ(pass(), (Pids{50, 60, 100, 101, 105, 106}));
    EXPECT_EQ(table->listings, 3);

    // One whose clock answers but whose files do not (hidden from this user, as a listing would
    // hide it) is asked once, not on every pass.
    table->start(108, proc("hidden", 0.1)).unreadable = true;
    pass();
    pass();
    EXPECT_EQ(table->usageAsks[108], 1);
}

TEST(ProcessScannerLive, AChildStartedBetweenPassesIsInTheNextOne) {
    ProcessScanner scanner;
    scanner.scanAll(6, 0);
    auto inPass = [&](pid_t pid) {
        return std::any_of(scanner.lastPass().begin(), scanner.lastPass().end(),
                           [&](const PassRow& row) { return row.pid == pid; });
    };
    // Short-lived ones first, so the child's pid is not the only one handed out.
    for (int i = 0; i < 20; ++i) {
        pid_t brief = fork();
        if (brief == 0) _exit(0);
        ASSERT_GT(brief, 0);
        waitpid(brief, nullptr, 0);
    }
    tolvar::test::LiveChild child({"/bin/sleep", "60"});
    std::atomic<bool> done{false};
    pid_t thread = 0;
    std::thread worker([&] {
        thread = static_cast<pid_t>(gettid());
        while (!done) usleep(1000);
    });
    while (thread == 0) usleep(1000);
    scanner.scanAll(6, 0);
    done = true;
    worker.join();
    EXPECT_TRUE(inPass(child.pid()));
    EXPECT_TRUE(inPass(getpid()));
    EXPECT_FALSE(inPass(thread));
    const pid_t ended = child.pid();
    child.stop();
    scanner.scanAll(6, 0);
    EXPECT_FALSE(inPass(ended));
    EXPECT_TRUE(inPass(getpid()));
}

namespace {

// A table whose ends are watched and whose machine-wide processor use is told, as the live
// one's are; it counts the clock reads, the only read of a process that has not run.
class WatchedTable : public MarkedTable {
public:
    std::set<pid_t> watched, ended;
    std::uint64_t goneTicks = 0;  // used by processes that ended
    std::map<pid_t, int> clockAsks;
    bool tellsUse = true;
    bool watches = true;

    bool watchEnd(pid_t pid) override {
        if (!watches) return false;
        watched.insert(pid);
        return true;
    }
    void unwatchEnd(pid_t pid) override {
        watched.erase(pid);
        ended.erase(pid);
    }
    std::vector<pid_t> endedWatched() override { return {ended.begin(), ended.end()}; }
    std::optional<PidMark> pidMark() override {
        PidMark now = mark;
        now.busyTicks = 0;
        if (tellsUse) {
            now.busyTicks = 1 + goneTicks;
            for (const auto& [pid, p] : table) now.busyTicks += p.cpuTicks;
        }
        return now;
    }
    std::optional<std::uint64_t> cpuNanos(pid_t pid) override {
        ++clockAsks[pid];
        return MarkedTable::cpuNanos(pid);
    }
    // The process ends; its processor time stays in the machine's count.
    void end(pid_t pid) {
        goneTicks += table[pid].cpuTicks;
        if (watched.count(pid)) ended.insert(pid);
        remove(pid);
    }
};

// Twenty sleeping processes (pids 200 to 219) beside a busy one, after the passes that show the
// sleepers have not run; the next pass is the fourth.
struct Resting {
    std::shared_ptr<WatchedTable> table = std::make_shared<WatchedTable>();
    ProcessScanner scanner{table};

    // `agent`: the parent is a coding session's program of that name.
    explicit Resting(pid_t parent = 1, double gb = 0.01, const char* agent = nullptr) {
        table->add(100, "busy", 40);
        if (parent != 1) table->add(parent, agent ? agent : "parent");
        if (agent) table->table[parent].path = std::string("/usr/local/bin/") + agent;
        for (pid_t pid = 200; pid < 220; ++pid) {
            table->add(pid, "sleeper").parent = parent;
            table->table[pid].setGB(gb);
        }
        for (int p = 1; p <= 3; ++p) pass();
    }
    void pass() {
        table->clockAsks.clear();
        table->advance(30);
        scanner.scanAll(6, 100);
    }
    // Passes until the next one is none of these pids' turn, nor one that lists every pid.
    void untilNotTheTurnOf(std::initializer_list<pid_t> pids) {
        auto turn = [&](int p) {
            return p % 10 == 0 || std::any_of(pids.begin(), pids.end(), [&](pid_t pid) { return (pid + p) % 5 == 0; });
        };
        while (turn(scanner.passes() + 1)) pass();
    }
    std::set<pid_t> sleepersRead() const {
        std::set<pid_t> read;
        for (const auto& [pid, asks] : table->clockAsks)
            if (pid >= 200) read.insert(pid);
        return read;
    }
    std::set<pid_t> allSleepers() const {
        std::set<pid_t> all;
        for (pid_t pid = 200; pid < 220; ++pid)
            if (table->table.count(pid)) all.insert(pid);
        return all;
    }
    std::optional<PassRow> row(pid_t pid) const {
        for (const auto& r : scanner.lastPass())
            if (r.pid == pid) return r;
        return std::nullopt;
    }
};

}  // namespace

TEST(ProcessScannerResting, ProcessesThatHaveNotRunAreReadInTheirTurnAndStillListed) {
    Resting r;
    for (int p = 4; p <= 8; ++p) {
        r.pass();
        std::set<pid_t> turn;
        for (pid_t pid = 200; pid < 220; ++pid)
            if ((pid + p) % 5 == 0) turn.insert(pid);
        EXPECT_EQ(r.sleepersRead(), turn) << "pass " << p;
        EXPECT_EQ(r.table->clockAsks[100], 1);
        // Every one still has its row, in pid order, with the footprint last read.
        ASSERT_EQ(r.scanner.lastPass().size(), 21u);
        EXPECT_TRUE(std::is_sorted(r.scanner.lastPass().begin(), r.scanner.lastPass().end(),
                                   [](const PassRow& a, const PassRow& b) { return a.pid < b.pid; }));
        EXPECT_DOUBLE_EQ(r.row(207)->gb, 0.01);
        EXPECT_EQ(r.row(207)->cpu, 0);
    }
    // Every pid is listed and read in the tenth pass.
    r.pass();
    r.pass();
    EXPECT_EQ(r.sleepersRead(), r.allSleepers());
}

TEST(ProcessScannerResting, WhatTheMachineUsedBeyondTheOthersWakesThemAll) {
    Resting r;
    r.pass();
    r.untilNotTheTurnOf({211});
    // One sleeper starts working: the machine used more than the processes read account for,
    // so every resting one is read in this same pass, and it shows its share.
    r.table->table[211].cpuPercent = 40;
    r.pass();
    EXPECT_EQ(r.sleepersRead(), r.allSleepers());
    ASSERT_TRUE(r.row(211));
    EXPECT_NEAR(r.row(211)->cpu, 40, 0.5);
    EXPECT_EQ(r.scanner.lastPass().size(), 21u);

    // A process that ran and ended leaves time nobody read: they are read too.
    r.table->table[211].cpuPercent = 0;
    for (int i = 0; i < 3; ++i) r.pass();
    r.table->start(300, proc("brief", 0.1)).cpuTicks = FakeTable::ticksFor(30, 30);
    r.table->end(300);
    r.pass();
    EXPECT_EQ(r.sleepersRead(), r.allSleepers());

    // Use below what wakes them goes unread till its turn, and then counts
    // over all the time since it was last read.
    for (int i = 0; i < 3; ++i) r.pass();
    const pid_t quiet = 203;
    while ((quiet + r.scanner.passes() + 1) % 5 != 0 || (r.scanner.passes() + 1) % 10 == 0) r.pass();
    ASSERT_FALSE(r.sleepersRead().count(quiet));
    r.table->table[quiet].cpuTicks += 300;  // 3 s in the last 30 s: a tenth of a core
    r.pass();
    EXPECT_TRUE(r.sleepersRead().count(quiet));
    EXPECT_LT(r.sleepersRead().size(), r.allSleepers().size());
    ASSERT_TRUE(r.row(quiet));
    EXPECT_GT(r.row(quiet)->cpu, 0);
    EXPECT_LT(r.row(quiet)->cpu, 10 / 1.5);  // spread over more than one span
}

TEST(ProcessScannerResting, OneThatEndsOrIsReplacedLeavesItsRowAtOnce) {
    Resting r;
    r.pass();
    r.untilNotTheTurnOf({205, 206, 207});
    // None would be read in this pass: one ended, another process took the other's pid, and
    // the third ended but is not reaped yet (still there, its clock stopped).
    r.table->end(205);
    r.table->end(206);
    r.table->start(206, proc("newcomer", 2.5)).startTicks = 7;
    r.table->ended.insert(207);
    r.pass();
    ASSERT_TRUE(r.row(207));
    EXPECT_DOUBLE_EQ(r.row(207)->gb, 0.01);
    EXPECT_FALSE(r.row(205));
    ASSERT_TRUE(r.row(206));
    EXPECT_DOUBLE_EQ(r.row(206)->gb, 2.5);
    EXPECT_EQ(r.scanner.shortName(206), "newcomer");
    EXPECT_FALSE(r.table->watched.count(205));
    EXPECT_TRUE(r.table->watched.count(206));
    EXPECT_LT(r.sleepersRead().size(), r.allSleepers().size());
}

TEST(ProcessScannerResting, NothingRestsWhereItCouldGoUnseen) {
    struct Case {
        const char* what;
        std::function<void(Resting&)> make;
        double gb = 0.01;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"swap in use: pages leave a sleeping process", [](Resting& r) { r.table->swapping = true; }},
             {"the machine's use is not told", [](Resting& r) { r.table->tellsUse = false; }},
             {"their parent ended", [](Resting& r) { r.table->end(150); }},
             {"each is of 50 MB or more: what is judged idle is read every time", [](Resting&) {}, 0.05},
         }) {
        Resting r(150, c.gb);
        r.pass();
        r.untilNotTheTurnOf({});
        c.make(r);
        r.pass();
        EXPECT_EQ(r.sleepersRead(), r.allSleepers()) << c.what;
    }
    // Ends that cannot be watched: nothing rests from the start.
    auto table = std::make_shared<WatchedTable>();
    table->watches = false;
    for (pid_t pid = 200; pid < 220; ++pid) table->add(pid, "sleeper");
    ProcessScanner scanner(table);
    for (int p = 1; p <= 6; ++p) {
        table->clockAsks.clear();
        table->advance(30);
        scanner.scanAll(6, 100);
        EXPECT_EQ(table->clockAsks.size(), 20u) << p;
    }
}

TEST(ProcessScannerLive, ASleepingChildRestsAndItsEndIsSeenAtOnce) {
    // The machine's use is told as unchanged: other tests' processes come and go beside this one,
    // and what they use would wake the resting ones at any moment.
    struct CountingSource : LiveProcessSource {
        std::map<pid_t, int> clockAsks;
        std::optional<std::uint64_t> cpuNanos(pid_t pid) override {
            ++clockAsks[pid];
            return LiveProcessSource::cpuNanos(pid);
        }
        std::optional<PidMark> pidMark() override {
            auto mark = LiveProcessSource::pidMark();
            if (mark) mark->busyTicks = 1;
            return mark;
        }
    };
    auto source = std::make_shared<CountingSource>();
    if (source->swapInUse()) GTEST_SKIP() << "swap is in use here: nothing rests then";
    tolvar::test::LiveChild child({"/bin/sleep", "60"});
    const pid_t pid = child.pid();
    tolvar::test::waitFor(
        [&] {
            auto stat = procfs::readStat(pid);
            return stat && stat->state == 'S';
        },
        2);
    ProcessScanner scanner(source);
    auto inPass = [&] {
        return std::any_of(scanner.lastPass().begin(), scanner.lastPass().end(),
                           [&](const PassRow& row) { return row.pid == pid; });
    };
    // Not its turn in either of the next two passes, and neither lists every pid.
    auto turn = [&](int p) { return p % 10 == 0 || (pid + p) % 5 == 0; };
    for (int p = 1; p <= 4 || turn(p) || turn(p + 1); ++p) scanner.scanAll(6, 100);
    ASSERT_TRUE(inPass());
    const int asked = source->clockAsks[pid];
    scanner.scanAll(6, 100);
    EXPECT_EQ(source->clockAsks[pid], asked);  // not read, still listed
    EXPECT_TRUE(inPass());
    child.stop();
    scanner.scanAll(6, 100);
    EXPECT_FALSE(inPass());
}

TEST(ProcessScannerResting, AProcessOfACodingSessionIsReadEveryTime) {
    Resting r(150, 0.01, "claude");
    const Config config;
    EXPECT_EQ(r.scanner.sessionChildren(config).children.size(), 20u);
    r.untilNotTheTurnOf({});
    r.pass();
    EXPECT_EQ(r.sleepersRead(), r.allSleepers());
}
