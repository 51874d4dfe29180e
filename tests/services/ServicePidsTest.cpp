/*
 * Checks the file that remembers which processes were started for services, and what is done with
 * them later: which are still the same processes, which to keep or stop, and which were left
 * without a parent. An entry is tied to its process by pid and start time, and to its service by
 * id and a fingerprint of how it was launched. Further tests trim log files and stop real process
 * trees and containers. Files live in temporary folders, and the deciding tests use made-up pids
 * or fake processes.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "ChildProcess.hpp"
#include "FakeServiceProcesses.hpp"
#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "platform/LiveProcessControl.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "sampling/LiveProcessSource.hpp"
#include "sampling/ProcessFacts.hpp"
#include "services/LiveServiceProcesses.hpp"
#include "services/RunningServers.hpp"
#include "services/ServiceMachine.hpp"
#include "services/ServicePids.hpp"

using namespace tolvar;
using namespace tolvar::test;
using Entries = std::vector<ServicePid>;

namespace {

Service svc(std::string id, std::vector<std::string> command, bool enabled = true) {
    Service s(id, "S-" + id);
    s.command = std::move(command);
    s.enabled = enabled;
    return s;
}

// The fingerprint is taken from the service as it is now, so a service changed later no longer
// matches the entry. The start time is a filler, as the tests that use this helper do not compare
// it with a process.
ServicePid entry(const Service& s, std::int32_t pid, std::uint64_t started = 7, bool withFingerprint = true) {
    ServicePid p{s.id, s.name, pid, started, std::nullopt};
    if (withFingerprint) p.fingerprint = s.fingerprint();
    return p;
}

}  // namespace

TEST(ServicePidFile, WritesCompactlyAndReadsStrictly) {
    TempDir dir;
    std::string path = dir / "services.pids.json";
    Entries entries{{"a", "A", 42, 1700000000, std::string("2200a0888e39f14429c25200")},
                    {"b", "B", 43, 5, std::nullopt}};
    ServicePids::save(entries, path);
    auto text = slurp(path);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find("fingerprint"), text.rfind("fingerprint"));  // the second entry has none
    EXPECT_EQ(ServicePids::load(path), entries);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The file is readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    struct Case {
        const char* content;
        Entries want;
    };
    // Reading is all or nothing: one entry without its required fields empties the whole list,
    // even when the entry before it is good. An unknown key is ignored.
    for (const auto& [content, want] : {
             Case{R"([{"id":"a","name":"A","pid":1,"started":2,"extra":true}])",
                  Entries{{"a", "A", 1, 2, std::nullopt}}},
             Case{R"([{"id":"a","name":"A","pid":1}])", Entries{}},  // no start: nothing at all
             Case{R"([{"id":"a","name":"A","pid":1,"started":2},{"id":"b"}])", Entries{}},
             Case{R"({"id":"a"})", Entries{}},
             Case{"not json", Entries{}},
         }) {
        dir.write("p.json", content);
        EXPECT_EQ(ServicePids::load(dir / "p.json"), want) << content;
    }
    EXPECT_EQ(ServicePids::load(dir / "missing.json"), Entries{});
}

TEST(ServicePidFile, LeftoversAreTheSameProcessesStill) {
    Entries entries{{"a", "A", 10, 100, {}}, {"b", "B", 11, 100, {}}, {"c", "C", 1, 100, {}},
                    {"d", "D", 0, 100, {}},  {"e", "E", -5, 100, {}}, {"f", "F", 12, 100, {}}};
    // Pid 1 is given the matching start 100 and c is still left out, so a match is not enough for
    // it. Pid 12 has no start, as a process that has ended. Only a, with pid 10 and start 100,
    // remains.
    auto startOf = [](std::int32_t pid) -> std::optional<std::uint64_t> {
        if (pid == 10 || pid == 1) return 100;
        if (pid == 11) return 101;  // the pid belongs to a process started at another second
        return std::nullopt;
    };
    EXPECT_EQ(ServicePids::leftovers(entries, startOf), (Entries{entries[0]}));
}

TEST(ServicePidFile, SplitKeepsOneProcessPerServiceLaunchedTheSameWay) {
    Service a = svc("a", {"npm", "run", "dev"});
    Service off = svc("off", {"x"}, false);
    std::vector<Service> services{a, off};
    // One more environment variable gives another fingerprint, which makes stale an entry launched
    // in a different way.
    Service changed = a;
    changed.environment["PORT"] = "1";
    ServicePid keep = entry(a, 10);
    ServicePid second = entry(a, 11);
    ServicePid stale{"a", "A", 12, 7, changed.fingerprint()};
    ServicePid noPrint = entry(a, 13, 7, false);
    ServicePid switchedOff = entry(off, 14);
    ServicePid removed = entry(svc("gone", {"y"}), 15);
    // The first entry with the service's fingerprint is kept, so 10 stays and 11 goes. The stale
    // entry ahead of them does not take the place. An entry without a fingerprint, or whose
    // service is disabled or gone, is stopped, and stop keeps the order given.
    auto split = ServicePids::split({stale, keep, second, noPrint, switchedOff, removed}, services);
    EXPECT_EQ(split.keep, (Entries{keep}));
    EXPECT_EQ(split.stop, (Entries{stale, second, noPrint, switchedOff, removed}));

    // The first change joins to the same text, npm run dev, but has two arguments instead of
    // three, so the fingerprint must keep arguments apart. The plus signs turn the lambdas into
    // plain function pointers, giving the list one element type.
    for (auto change : {+[](Service& s) {
                            s.command = {"npm", "run dev"};
                        },
                        +[](Service& s) { s.directory = "/d"; }, +[](Service& s) { s.environment["A"] = "b"; }}) {
        Service now = a;
        change(now);
        EXPECT_EQ(ServicePids::split({keep}, {now}).stop, Entries{keep});
    }
}

TEST(ServicePidFile, TrimLogCopiesAsideAndEmptiesInPlaceOnlyPastTheCap) {
    TempDir dir;
    std::string log = dir / "service-a.log";
    // Exactly 3,000,000 bytes is at the cap and stays untouched; the single byte written below
    // makes 3,000,001 and triggers the trim.
    dir.write("service-a.log", std::string(3'000'000, 'x'));
    EXPECT_TRUE(ServicePids::trimLog(log, ServicePids::logCap).ok());
    EXPECT_EQ(slurp(log).size(), 3'000'000u);
    EXPECT_FALSE(fileExists(log + ".1"));

    // A writer in append mode goes on at the start of the emptied file.
    std::ofstream writer(log, std::ios::app);
    writer << 'y' << std::flush;
    // An older copy already stands there; the trim replaces it, so one past generation is kept.
    dir.write("service-a.log.1", "older");
    EXPECT_TRUE(ServicePids::trimLog(log, ServicePids::logCap).ok());
    EXPECT_EQ(slurp(log), "");
    EXPECT_EQ(slurp(log + ".1").size(), 3'000'001u);
    // The stream still has the same file open, and append mode writes at its current end, now 0.
    // Had the log been renamed instead of emptied in place, the z would have gone into the copy.
    writer << "z" << std::flush;
    EXPECT_EQ(slurp(log), "z");
    // A log that does not exist counts as done and is not created.
    EXPECT_TRUE(ServicePids::trimLog(dir / "missing.log", 1).ok());
    EXPECT_FALSE(fileExists(dir / "missing.log"));
}

TEST(ServicePidFile, ATrimThatCannotMoveTheLogAsideSaysWhyAndKeepsTheLogWhole) {
    TempDir dir;
    const std::string log = dir / "service-a.log";
    dir.write("service-a.log", std::string(3'000'001, 'x'));
    // Where the older generation goes a folder stands, which not even the superuser can remove
    // as a file or write over.
    dir.write("service-a.log.1/kept", "k");
    // Copying comes before emptying, so when the copy cannot be made the log keeps its content and
    // the outcome names the path in the way.
    Outcome trimmed = ServicePids::trimLog(log, ServicePids::logCap);
    EXPECT_FALSE(trimmed.ok());
    EXPECT_NE(trimmed.why().find("service-a.log.1"), std::string::npos) << trimmed.why();
    EXPECT_EQ(slurp(log).size(), 3'000'001u) << "not emptied without its copy";
    EXPECT_EQ(slurp(dir / "service-a.log.1/kept"), "k");

    // Once the way is free again, the trim works.
    std::filesystem::remove_all(dir / "service-a.log.1");
    EXPECT_TRUE(ServicePids::trimLog(log, ServicePids::logCap).ok());
    EXPECT_EQ(slurp(log), "");
    EXPECT_EQ(slurp(log + ".1").size(), 3'000'001u);
    // The copy is private to its owner, whatever the mode of the log it was made from.
    EXPECT_EQ(modeOf(log + ".1") & 0777, 0600u);
}

TEST(ServicePidFile, ATrimNeverFollowsALinkedLog) {
    TempDir dir;
    // Past the cap on purpose: a trim that followed the link would have emptied this file. The
    // call reports success and leaves both the target and the link's folder as they were.
    const std::string target = dir.write("elsewhere.txt", std::string(3'000'001, 'x'));
    std::filesystem::create_symlink(target, dir / "service-a.log");
    EXPECT_TRUE(ServicePids::trimLog(dir / "service-a.log", ServicePids::logCap).ok());
    EXPECT_EQ(slurp(target).size(), 3'000'001u);
    EXPECT_FALSE(fileExists(dir / "service-a.log.1"));
}

TEST(ServicePidFile, OrphansAreTheUsersOwnCopiesWithoutAParent) {
    auto clock = std::make_shared<ManualClock>(0.0);
    SerialQueue queue{"tolvar.brain", SerialQueue::Manual{clock}};
    auto fake = std::make_shared<FakeServiceProcesses>(queue, clock);
    FakeServiceProcesses& processes = *fake;
    Service web = svc("web", {"node", "server.js"});
    // A parent of 1 marks a process whose own parent is gone. Of the four, one belongs to another
    // user, one has a living parent and one runs a different script, which leaves this one.
    std::int32_t own = processes.add({"node", "server.js"}, 1);
    std::int32_t theirs = processes.add({"node", "server.js"}, 1);
    processes.belongsToAnother(theirs);
    processes.add({"node", "server.js"}, 4000);  // someone's child
    processes.add({"node", "other.js"}, 1);
    auto found = ServicePids::orphans({web}, fake->machine());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, own);
}

TEST(ServicePidFile, StopEndsTreesKillingWhatIgnoresSigtermAfterTheGrace) {
    SerialQueue queue("tolvar.brain");
    auto control = std::make_shared<LiveProcessControl>();
    ServiceMachine live{std::make_shared<LiveServiceProcesses>(queue, *control), std::make_shared<LiveProcessSource>(),
                        control};

    // The shell does not handle SIGTERM, so it ends on it; its sleep is a second process that has
    // to be reached through the tree.
    ChildProcess polite({"/bin/sh", "-c", "sleep 30 & wait"});
    ASSERT_TRUE(waitFor([&] { return !RunningServers::descendants(polite.pid()).empty(); }, 5));
    std::int32_t grandchild = RunningServers::descendants(polite.pid()).front();
    // The empty trap makes the shell ignore SIGTERM, so only SIGKILL ends it.
    ChildProcess stubborn({"/bin/sh", "-c", "trap '' TERM; while :; do sleep 0.1; done"});
    // The loop starts after the trap, so a first child proves the trap is set. Stopping earlier
    // could end the shell by SIGTERM and fail the exit check below.
    ASSERT_TRUE(waitFor([&] { return !RunningServers::descendants(stubborn.pid()).empty(); }, 5));

    auto started = [](pid_t pid) { return processStart(pid).value_or(0); };
    Entries entries{{"p", "P", polite.pid(), started(polite.pid()), {}},
                    {"s", "S", stubborn.pid(), started(stubborn.pid()), {}},
                    {"x", "X", polite.pid(), started(polite.pid()) + 1, {}}};  // another process by now: untouched
    auto begin = std::chrono::steady_clock::now();
    // The call returns when the processes are gone, and the stubborn one makes it last the whole
    // grace of 1 second. The lower bound of 0.9 leaves room for timing.
    ServicePids::stop(entries, 1.0, live);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 60) << "killed after the grace, not waited on";
    // An end by signal is reported as 128 plus its number, 143 for SIGTERM and 137 for SIGKILL,
    // which tells which of the two ended the process.
    EXPECT_EQ(polite.waitExit(5), 128 + SIGTERM);
    EXPECT_EQ(stubborn.waitExit(5), 128 + SIGKILL);
    // The grandchild is no child of this test, so it cannot be waited on; its pid is polled until
    // no process answers to it.
    EXPECT_TRUE(waitFor([&] { return !LiveProcessControl().identify(grandchild).has_value(); }, 5));

    // A process that ends on SIGTERM lets the call return at once.
    ChildProcess quick({"/bin/sleep", "30"});
    begin = std::chrono::steady_clock::now();
    // With a grace of 120 seconds, returning in under 60 shows that the wait ends with the
    // process.
    ServicePids::stop({{"q", "Q", quick.pid(), started(quick.pid()), {}}}, 120, live);
    took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(took, 60) << "not the whole grace";
    EXPECT_EQ(quick.waitExit(5), 128 + SIGTERM);
}

TEST(ServicePidFile, ContainersAreStoppedThroughTheLoginShellWithTheirNamesAsArguments) {
    TempDir dir;
    // Stands in for docker and writes one argument per line to a file in the home folder, so the
    // exact split of the arguments can be read back.
    dir.write("bin/docker", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$HOME/args\"\n", 0755);
    dir.write(".profile", "PATH=\"$HOME/bin:$PATH\"\n");
    const char* oldHome = std::getenv("HOME");
    std::string saved = oldHome ? oldHome : "";
    ::setenv("HOME", dir.path().c_str(), 1);
    auto clock = std::make_shared<ManualClock>();
    SerialQueue queue("tolvar.brain", SerialQueue::Manual{clock});
    FakeServiceProcesses fake(queue, clock);
    // A login shell that is not a POSIX one leaves the run to /bin/sh.
    for (const char* shell : {"/bin/sh", "/usr/bin/fish"}) {
        fake.shell = shell;
        // Removed before each run, so the second shell cannot pass on the file the first one left.
        std::filesystem::remove(dir / "args");
        ServicePids::stopContainers({"db", "a; touch pwned", "it's"}, fake);
        // Each container name arrives as one argument, with its blanks, semicolon and quote
        // intact, and none of it is run as shell text.
        EXPECT_EQ(slurp(dir / "args"), "stop\n-t\n20\ndb\na; touch pwned\nit's\n") << shell;
    }
    ::setenv("HOME", saved.c_str(), 1);
    EXPECT_FALSE(fileExists(dir / "pwned"));
}
