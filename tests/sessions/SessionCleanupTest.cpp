/*
 * Checks three things about clean-up of processes left behind by sessions: which programs may be
 * stopped, which devices a program drives, and how successive readings turn into a plan. The first
 * two are static decisions taken from a name, a known tool or arguments. The update tests feed in
 * children, live sessions, running devices, last-front times, settings and a clock value, then
 * inspect the returned plan. One SessionCleanup object remembers session ends, quiet time and
 * device owners between calls, so the order of readings and their times matters. Time is passed
 * in, so nothing waits.
 */
#include "sessions/SessionCleanup.hpp"

#include <gtest/gtest.h>

#include "foundation/Config.hpp"
#include "foundation/JsonCoding.hpp"
#include "sampling/SessionChild.hpp"
#include "sessions/Leftover.hpp"

using namespace tolvar;

TEST(SessionCleanup, MayCleanWithTheDefaultLists) {
    const Config config;
    // The tools are picked by position, so reordering the table changes which tool the cases below
    // use.
    const auto& all = KnownTools::all();
    const KnownTool* ollama = &all[10];
    const KnownTool* editor = &all[32];
    struct Case {
        std::string name;
        // Null stands for a program that matched no known tool.
        const KnownTool* tool;
        bool isApp;
        bool expected;
    };
    // The two ollama rows share one tool and differ only in name: "runner" passes, while "ollama
    // serve" fails, so a protected name outweighs the permission given to the tool.
    const std::vector<Case> cases{
        {"vite", nullptr, false, true},
        {"Vite", nullptr, true, false},                     // apps never
        {"code", editor, false, false},                     // known tools other than AI servers
        {"ollama serve", ollama, false, false},             // "ollama" is protected by name
        {"runner", ollama, false, true},                    // a local AI server may be handled
        {"postgres: checkpointer", nullptr, false, false},  // protect list
        {"vim", nullptr, false, false},                     // keep list, whole name
        {"bash (vim)", nullptr, false, false},              // keep list, in brackets
        {"VIM", nullptr, false, false},                     // compared in lower case
        {"vimdiff", nullptr, false, true},                  // keep entries are whole names
        {"node (tmux)", nullptr, false, false},
        {"cloudflared tunnel run", nullptr, false, false},  // never-calm list
        {"My Tolvar helper", nullptr, false, false},
        {"webpack", nullptr, false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionCleanup::mayClean(c.name, c.tool, c.isApp, config), c.expected) << c.name;
    // The overload taking an optional must agree with the pointer one, with an empty optional
    // acting like null.
    EXPECT_FALSE(SessionCleanup::mayClean("x", std::optional<KnownTool>(*editor), false, config));
    EXPECT_TRUE(SessionCleanup::mayClean("x", std::optional<KnownTool>{}, false, config));
}

// Blank text is contained in any string, so a plain substring search would make one blank entry
// protect every program.
TEST(SessionCleanup, EmptyListEntriesMatchNoName) {
    Config config;
    config.agents.protect = {""};
    config.calm.never = {""};
    config.cleanup.keep = {""};
    EXPECT_TRUE(SessionCleanup::mayClean("vite", nullptr, false, config));
    EXPECT_TRUE(SessionCleanup::mayClean("node (server.js)", nullptr, false, config));
    // Here name and keep entry are equal, so even the whole-name comparison has to skip blank
    // entries.
    EXPECT_TRUE(SessionCleanup::mayClean("", nullptr, false, config));
}

// Evidence may come from the name or the arguments: "Maestro:Test" has no arguments, while "java"
// is recognised through ./gradlew. The two "x" rows fix the limit: adb in sixth place counts, in
// seventh it does not.
TEST(SessionCleanup, DevicesAProgramDrives) {
    const std::set<DeviceKind> both{DeviceKind::iosSimulator, DeviceKind::androidEmulator};
    const std::set<DeviceKind> ios{DeviceKind::iosSimulator};
    const std::set<DeviceKind> android{DeviceKind::androidEmulator};
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::set<DeviceKind> expected;
    };
    const std::vector<Case> cases{
        {"npx", {"npx", "expo", "start"}, both},          {"xcrun", {"xcrun", "simctl", "boot"}, ios},
        {"java", {"./gradlew", "installDebug"}, android}, {"adb", {"adb", "-s", "emulator-5554", "install"}, android},
        {"xcodebuilder", {"xcodebuilder"}, {}},           {"node (react-native run-ios)", {"node"}, both},
        {"node", {"node", "cli.js", "run-ios"}, ios},     {"Maestro:Test", {}, both},
        {"x", {"x", "1", "2", "3", "4", "5", "adb"}, {}},  // only the first six arguments count
        {"x", {"x", "1", "2", "3", "4", "adb"}, android}, {"plain", {"plain", "serve"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionCleanup::drives(c.name, c.args), c.expected) << c.name;
}

TEST(SessionChild, StartsStoppableAndComparesAllFields) {
    SessionChild a{10, "vite", 0.5, 3, 7, "Claude Code", {DeviceKind::iosSimulator}};
    EXPECT_TRUE(a.stoppable);
    SessionChild b = a;
    // Only this flag differs, so the inequality below proves that it takes part in the comparison.
    b.stoppable = false;
    EXPECT_NE(a, b);
}

TEST(Leftover, JsonForm) {
    Leftover l;
    l.pid = 17;
    l.name = "vite";
    l.gb = 0.75;
    l.session = "Claude Code";
    json j = l;
    // An unset countdown leaves its key out instead of writing null.
    EXPECT_FALSE(j.contains("stopsInSeconds"));
    // decodeJSON returns an optional, so this equality also fails when decoding fails.
    EXPECT_EQ(decodeJSON<Leftover>(j), l);
    l.stopsInSeconds = 60;
    l.sessionEnded = true;
    l.busy = true;
    EXPECT_EQ(decodeJSON<Leftover>(json(l)), l);

    // Missing flags: busy and idleEnough read false; sessionEnded reads as whether a stop runs.
    json minimal = {{"pid", 3}, {"name", "x"}, {"gb", 1}, {"session", "Codex"}, {"stopsInSeconds", 30}};
    auto read = decodeJSON<Leftover>(minimal);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->sessionEnded);
    EXPECT_FALSE(read->busy);
    EXPECT_FALSE(read->idleEnough);
    minimal.erase("stopsInSeconds");
    EXPECT_FALSE(decodeJSON<Leftover>(minimal)->sessionEnded);
    // These four keys have no fallback: dropping any one rejects the whole object.
    for (const char* key : {"pid", "name", "gb", "session"}) {
        json k = minimal;
        k.erase(key);
        EXPECT_FALSE(decodeJSON<Leftover>(k)) << key;
    }
    // A missing flag gets a default, but one of the wrong type makes decoding fail.
    minimal["busy"] = "yes";
    EXPECT_FALSE(decodeJSON<Leftover>(minimal));
}

namespace {

// The defaults describe a quiet child big enough to be listed: 0.5 % CPU is below the busy mark of
// 3 %, and 0.5 GB is above the 0.2 GB row limit.
SessionChild child(std::int32_t pid, std::int32_t session, double gb = 0.5, double cpu = 0.5) {
    SessionChild c;
    c.pid = pid;
    c.name = "server-" + std::to_string(pid);
    c.gb = gb;
    c.cpuPercent = cpu;
    c.session = session;
    c.sessionName = "Claude Code";
    return c;
}

// Quiet time and busy mark come from the Config defaults, so changing those shifts the seconds
// expected below.
Config::Cleanup cleanupOn() {
    Config::Cleanup c;
    c.enabled = true;  // 2 minutes of quiet, busy at 3 %
    return c;
}

}  // namespace

TEST(SessionCleanupUpdate, CountsDownFromTheSessionsEndAndRestartsWhenBusy) {
    SessionCleanup cleanup;
    Date t{1000};
    auto plan = cleanup.update({child(10, 7)}, {7}, {}, {}, cleanupOn(), t);
    ASSERT_EQ(plan.leftovers.size(), 1u);  // a live session's child of 0.5 GB is listed
    EXPECT_FALSE(plan.leftovers[0].sessionEnded);
    EXPECT_FALSE(plan.leftovers[0].stopsInSeconds);

    // Session 7 is absent from the live set for the first time, so this reading's time, 1010,
    // becomes its end and the full 2 * 60 = 120 seconds remain.
    plan = cleanup.update({child(10, 7)}, {}, {}, {}, cleanupOn(), t + 10);
    EXPECT_EQ(cleanup.ended().at(7), t + 10);
    ASSERT_EQ(plan.leftovers.size(), 1u);
    EXPECT_EQ(plan.leftovers[0].stopsInSeconds, 120);
    EXPECT_TRUE(plan.leftovers[0].sessionEnded);
    EXPECT_FALSE(plan.leftovers[0].busy);

    // 40 % CPU counts as busy, so the countdown is back at 120 although 60 seconds have passed
    // since the end.
    plan = cleanup.update({child(10, 7, 0.5, 40)}, {}, {}, {}, cleanupOn(), t + 70);
    EXPECT_EQ(plan.leftovers[0].stopsInSeconds, 120);
    EXPECT_TRUE(plan.leftovers[0].busy);

    // Quiet now counts from 1070: at 1189 only 119 seconds have passed, at 1190 exactly 120, which
    // is enough.
    plan = cleanup.update({child(10, 7)}, {}, {}, {}, cleanupOn(), t + 189);
    EXPECT_TRUE(plan.stop.empty());
    plan = cleanup.update({child(10, 7)}, {}, {}, {}, cleanupOn(), t + 190);
    ASSERT_EQ(plan.stop.size(), 1u);
    EXPECT_TRUE(plan.leftovers.empty());  // a child to stop gets no row

    // With the clean-up off the same child is only advised, and keeps its row.
    Config::Cleanup off = cleanupOn();
    // The same object is reused, so the child's quiet time since 1070 still counts and it is idle
    // enough at once.
    off.enabled = false;
    plan = cleanup.update({child(10, 7)}, {}, {}, {}, off, t + 200);
    EXPECT_TRUE(plan.stop.empty());
    ASSERT_EQ(plan.wouldStop.size(), 1u);
    ASSERT_EQ(plan.leftovers.size(), 1u);
    EXPECT_TRUE(plan.leftovers[0].idleEnough);
    EXPECT_FALSE(plan.leftovers[0].stopsInSeconds);
}

TEST(SessionCleanupUpdate, RowsAndEdges) {
    struct Case {
        const char* what;
        SessionChild child;
        bool live;
        size_t rows;
    };
    // At 3 GB the child is well over the row limit, so only the flag can explain its missing row.
    SessionChild unstoppable = child(12, 7, 3.0);
    unstoppable.stoppable = false;
    const std::vector<Case> cases{
        {"a live session's child at exactly 0.2 GB", child(10, 7, 0.2), true, 1},
        {"... at 0.19 GB", child(10, 7, 0.19), true, 0},
        {"a child that may not be stopped", unstoppable, false, 0},
    };
    for (const auto& c : cases) {
        // A new object for each case keeps remembered ends from leaking into the next one.
        SessionCleanup cleanup;
        auto plan = cleanup.update({c.child}, c.live ? std::set<std::int32_t>{7} : std::set<std::int32_t>{}, {}, {},
                                   cleanupOn(), Date{0});
        EXPECT_EQ(plan.leftovers.size(), c.rows) << c.what;
        EXPECT_TRUE(plan.stop.empty()) << c.what;
    }

    // With no quiet period at all, the child is stopped at the reading that first sees the end.
    SessionCleanup quick;
    Config::Cleanup now = cleanupOn();
    now.afterMinutes = 0;
    quick.update({child(10, 7)}, {7}, {}, {}, now, Date{0});
    EXPECT_EQ(quick.update({child(10, 7)}, {}, {}, {}, now, Date{5}).stop.size(), 1u);

    // A session that comes back loses its end; once nothing of it is left it is forgotten.
    SessionCleanup back;
    // The session was never seen live here; its child alone is enough to record an end.
    back.update({child(10, 7)}, {}, {}, {}, cleanupOn(), Date{0});
    EXPECT_TRUE(back.ended().contains(7));
    back.update({child(10, 7)}, {7}, {}, {}, cleanupOn(), Date{5});
    EXPECT_FALSE(back.ended().contains(7));
    back.update({child(10, 7)}, {}, {}, {}, cleanupOn(), Date{6});
    // With no child and no running device left, nothing ties the object to session 7.
    back.update({}, {}, {}, {}, cleanupOn(), Date{7});
    EXPECT_TRUE(back.ended().empty());
}

TEST(SessionCleanupUpdate, RowsSortBySecondsLeftThenSize) {
    SessionCleanup cleanup;
    Config::Cleanup c = cleanupOn();
    // Session 7 ended at 0, session 8 at 60; session 9 runs.
    cleanup.update({child(1, 7), child(2, 8)}, {8, 9}, {}, {}, c, Date{0});
    // At 60, child 1 has 120 - 60 = 60 seconds left and child 2 the full 120. Both are smaller
    // than the children without a countdown, so sorting by size alone would fail.
    auto plan = cleanup.update({child(1, 7, 0.3), child(2, 8, 0.4), child(3, 9, 0.5), child(4, 9, 0.9)}, {9}, {}, {}, c,
                               Date{60});
    std::vector<std::int32_t> order;
    for (const auto& row : plan.leftovers) order.push_back(row.pid);
    EXPECT_EQ(order, (std::vector<std::int32_t>{1, 2, 4, 3}));  // 60 s, 120 s, then no countdown by size
}

TEST(SessionCleanupUpdate, DevicesShutDownUnlessTheirAppWasUsedAfterTheEnd) {
    // The two values sit on either side of the limit: use up to 30 seconds after the end still
    // allows the shutdown, 31 prevents it.
    for (double frontAfter : {30.0, 31.0}) {
        SessionCleanup cleanup;
        SessionChild sim = child(10, 7);
        sim.drives = {DeviceKind::iosSimulator};
        const std::set<DeviceKind> running{DeviceKind::iosSimulator};
        // This reading links the simulator to session 7, through a child that drives it while it
        // runs.
        cleanup.update({sim}, {7}, running, {}, cleanupOn(), Date{0});
        // The child is gone, but the running device keeps the ended session remembered, along with
        // the name reported at shutdown.
        cleanup.update({}, {}, running, {}, cleanupOn(), Date{100});  // ended at 100
        std::map<DeviceKind, Date> front{{DeviceKind::iosSimulator, Date{100 + frontAfter}}};
        // 220 is exactly 120 seconds after the end, the first moment a shutdown is due.
        auto plan = cleanup.update({}, {}, running, front, cleanupOn(), Date{220});
        if (frontAfter <= 30)
            EXPECT_EQ(plan.shutDown.at(DeviceKind::iosSimulator), "Claude Code");
        else
            EXPECT_TRUE(plan.shutDown.empty());
        // The owner is dropped in both outcomes, so a spared device is no longer tied to the ended
        // session.
        EXPECT_TRUE(cleanup.deviceOwner().empty());
    }
}
