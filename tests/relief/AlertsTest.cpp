/*
 * Checks the path from a system reading to the alerts that are sent. alerts() turns a sample, the
 * swap growth, the seconds of high CPU and the two program lists into keyed texts, and
 * passReadingAlerts() then puts these through an AlertGate that remembers when a key was last
 * sent. The early tests pin down thresholds and exact wording without a gate; the ReadingAlerts
 * tests keep one gate across calls and move the time by hand, so their calls build on each other.
 * Helpers for memory guards, disk wording and disk suggestions are tested on their own in between.
 */
#include <gtest/gtest.h>

#include "foundation/Config.hpp"
#include "relief/AlertGate.hpp"
#include "relief/Alerts.hpp"
#include "sampling/SystemSample.hpp"

using namespace tolvar;

namespace tolvar {
// Must live in the namespace of Alert, where GoogleTest finds it by argument-dependent lookup;
// failed comparisons then show key and text.
void PrintTo(const Alert& a, std::ostream* os) { *os << "{" << a.key << ": " << a.text << "}"; }
}  // namespace tolvar

namespace {

const Date t0{1'700'000'000};

Program prog(std::int32_t pid, std::string name, double gb, double cpu, bool isApp = false) {
    return Program{pid, std::move(name), gb, cpu, std::nullopt, isApp};
}

// A calm reading with plenty of disk.
SystemSample calmSample() {
    // Swap at 1 of 10 GB is far below the 75 percent threshold, and the two disk figures are equal
    // so that no purgeable space is reported. Tests start from this and change only what they are
    // about.
    SystemSample s;
    s.cpuPercent = 20;
    s.swapTotalGB = 10;
    s.swapUsedGB = 1;
    s.diskFreeGB = 500;
    s.diskRealFreeGB = 500;
    return s;
}

// Four programs, while the texts name three, so the last one shows that the list is cut. The sizes
// show rounding to one decimal: 12.34 becomes 12.3 and 3.26 becomes 3.3.
const std::vector<Program> topMemory{prog(10, "Xcode", 12.34, 5), prog(11, "node", 3.26, 1), prog(12, "Docker", 2, 0),
                                     prog(13, "Slack", 1, 0)};
// CPU figures are cut down to whole percents, not rounded: 150.7 becomes 150 and 99.9 becomes 99.
const std::vector<Program> topCPU{prog(20, "swift-frontend", 1, 150.7), prog(21, "clang", 1, 99.9),
                                  prog(22, "ld", 1, 50), prog(23, "git", 1, 40)};

std::vector<std::string> keysOf(const std::vector<Alert>& list) {
    std::vector<std::string> keys;
    for (const auto& a : list) keys.push_back(a.key);
    return keys;
}

}  // namespace

TEST(Alerts, CalmReadingRaisesNothing) {
    EXPECT_TRUE(alerts(calmSample(), 0, 0, topMemory, topCPU, Config::Alerts{}).empty());
}

TEST(Alerts, TextsAndKeys) {
    // Each case applies set to a fresh calm sample; swapGrowth is in GB, cpuHighFor in seconds,
    // and emptyLists hands over no programs at all.
    struct Case {
        const char* what;
        std::function<void(SystemSample&)> set;
        double swapGrowth;
        double cpuHighFor;
        bool emptyLists;
        std::vector<Alert> expected;
    };
    const std::string memList = "Xcode 12.3 GB, node 3.3 GB, Docker 2.0 GB";
    const std::string cpuList = "swift-frontend 150%, clang 99%, ld 50%";
    const Case cases[] = {
        {"serious heat",
         [](SystemSample& s) { s.thermal = Thermal::serious; },
         0,
         0,
         false,
         {{"heat", "The computer is running hot and slowing itself down. Busiest: " + cpuList + "."}}},
        {"critical heat, nobody busy",
         [](SystemSample& s) { s.thermal = Thermal::critical; },
         0,
         0,
         true,
         {{"heat", "The computer is running very hot and slowing itself down. Busiest: none found."}}},
        {"fair is not heat", [](SystemSample& s) { s.thermal = Thermal::fair; }, 0, 0, false, {}},
        {"memory warning",
         [](SystemSample& s) { s.memoryPressure = MemoryPressure::warning; },
         0,
         0,
         false,
         {{"memory",
           "Memory is running low. Biggest: " + memList + ". Quitting one frees memory and stops swap growing."}}},
        {"memory critical with high swap",
         [](SystemSample& s) {
             s.memoryPressure = MemoryPressure::critical;
             // 7.6 of 10 GB is 76 percent, over the threshold of 75, and is printed as 8. High
             // swap alone is not enough: growth is 0 here, so it is the memory pressure that lets
             // the swap alert through. With calm memory it takes a growth of at least 0.5 GB, as
             // the cases with 0.5 and 0.49 show.
             s.swapUsedGB = 7.6;
         },
         0,
         0,
         false,
         {{"memory",
           "Memory is critically low. Biggest: " + memList + ". Quitting one frees memory and stops swap growing."},
          {"swap", "Swap is 8 of 10 GB. Biggest: " + memList + ". Swap only shrinks when programs let go of memory."}}},
        {"memory critical with high swap, no program named",
         [](SystemSample& s) {
             // Without programs the "Biggest" sentence is left out and the advice speaks of "a big
             // program", whereas the heat alert above says "none found".
             s.memoryPressure = MemoryPressure::critical;
             s.swapUsedGB = 7.6;
         },
         0,
         0,
         true,
         {{"memory", "Memory is critically low. Quitting a big program frees memory and stops swap growing."},
          {"swap", "Swap is 8 of 10 GB. Swap only shrinks when programs let go of memory."}}},
        {"swap growing, no program named",
         [](SystemSample& s) { s.swapUsedGB = 1; },
         2,
         0,
         true,
         {{"swap-growth", "Swap grew 2.0 GB in 10 minutes."}}},
        {"high swap growing a quarter of the threshold",
         [](SystemSample& s) { s.swapUsedGB = 7.5; },
         0.5,
         0,
         false,
         {{"swap", "Swap is 8 of 10 GB. Biggest: " + memList + ". Swap only shrinks when programs let go of memory."}}},
        {"high swap growing less than a quarter", [](SystemSample& s) { s.swapUsedGB = 7.6; }, 0.49, 0, false, {}},
        {"high swap growing fast is swap, not swap-growth",
         [](SystemSample& s) { s.swapUsedGB = 9; },
         3,
         0,
         false,
         {{"swap", "Swap is 9 of 10 GB. Biggest: " + memList + ". Swap only shrinks when programs let go of memory."}}},
        {"growth without swap at all",
         [](SystemSample& s) {
             // With no swap total there is no percentage to compare, so "swap" cannot be raised
             // and the growth of 2.0 GB is judged by itself.
             s.swapTotalGB = 0;
             s.swapUsedGB = 0;
         },
         2,
         0,
         false,
         {{"swap-growth", "Swap grew 2.0 GB in 10 minutes. Biggest: " + memList + "."}}},
        {"growth just below the threshold", [](SystemSample&) {}, 1.99, 0, false, {}},
        {"shrinking swap", [](SystemSample&) {}, -5, 0, false, {}},
        {"below the floor",
         [](SystemSample& s) {
             // Below the floor of 3 GB "disk-floor" takes the place of "disk"; the two are not
             // raised together.
             s.diskFreeGB = 2.5;
             s.diskRealFreeGB = 2.5;
         },
         0,
         0,
         false,
         {{"disk-floor",
           "Only 2.5 GB free on disk. Databases, Docker, builds and swap fail when it runs out, and the "
           "computer may freeze."}}},
        {"below the floor with purgeable space",
         [](SystemSample& s) {
             // The floor is judged by the really free space: 2 is below 3 although the other
             // figure is 4. The difference, 4 - 2 = 2.0 GB, is what the text calls purgeable.
             s.diskFreeGB = 4;
             s.diskRealFreeGB = 2;
         },
         0,
         0,
         false,
         {{"disk-floor",
           "Only 2.0 GB really free on disk; about 2.0 GB more once the system purges what it's holding (update "
           "snapshots, "
           "caches). Databases, Docker, builds and swap fail when it runs out, and the computer may freeze. The system "
           "doesn't "
           "purge fast enough to count on."}}},
        {"exactly at the floor",
         [](SystemSample& s) {
             // The floor is a strict limit, so exactly 3 GB gives the ordinary disk alert. It is
             // still below the critical 10 GB, hence "Only" and the sentence about freezing.
             s.diskFreeGB = 3;
             s.diskRealFreeGB = 3;
         },
         0,
         0,
         false,
         {{"disk", "Only 3.0 GB free on disk. The system needs room for swap; the computer may freeze."}}},
        {"exactly at critical",
         [](SystemSample& s) {
             // Exactly 10 GB is not below critical, so only the mild text remains, and the amount
             // is printed without a decimal.
             s.diskFreeGB = 10;
             s.diskRealFreeGB = 10;
         },
         0,
         0,
         false,
         {{"disk", "10 GB free on disk."}}},
        {"exactly at warn",
         [](SystemSample& s) {
             // Exactly 25 GB is not below the warning limit either, so nothing is raised.
             s.diskFreeGB = 25;
             s.diskRealFreeGB = 25;
         },
         0,
         0,
         false,
         {}},
        {"real free space known to be zero",
         [](SystemSample& s) {
             // An optional that holds 0 is a real reading of a full disk and must alert, unlike
             // the empty optional of the next case.
             s.diskRealFreeGB = 0;
             s.diskFreeGB = 0;
         },
         0,
         0,
         false,
         {{"disk-floor",
           "Only 0.0 GB free on disk. Databases, Docker, builds and swap fail when it runs out, and the "
           "computer may freeze."}}},
        {"no disk reading",
         [](SystemSample& s) {
             // No real figure together with a 0 in the other one counts as "not read", so no false
             // alarm about a full disk is raised.
             s.diskRealFreeGB.reset();
             s.diskFreeGB = 0;
         },
         0,
         0,
         false,
         {}},
        {"only the important-use figure",
         [](SystemSample& s) {
             // When the real figure is absent, the other one is used if it is above 0, and no
             // purgeable part can be told.
             s.diskRealFreeGB.reset();
             s.diskFreeGB = 5;
         },
         0,
         0,
         false,
         {{"disk", "Only 5.0 GB free on disk. The system needs room for swap; the computer may freeze."}}},
        {"cpu high for three minutes",
         [](SystemSample& s) { s.cpuPercent = 95.4; },
         0,
         180,
         false,
         {{"cpu", "CPU at 95% for 3 minutes. Busiest: " + cpuList + "."}}},
        {"cpu high, nobody busy: no one named",
         [](SystemSample& s) { s.cpuPercent = 95.4; },
         0,
         180,
         true,
         {{"cpu", "CPU at 95% for 3 minutes."}}},
        {"cpu high not long enough", [](SystemSample& s) { s.cpuPercent = 95.4; }, 0, 179.9, false, {}},
    };
    for (const auto& c : cases) {
        SystemSample s = calmSample();
        c.set(s);
        std::vector<Program> none;
        // The CPU duration is in seconds while the setting is in minutes: 180 s meets the default
        // of 3 minutes and 179.9 s does not.
        auto got = alerts(s, c.swapGrowth, c.cpuHighFor, c.emptyLists ? none : topMemory, c.emptyLists ? none : topCPU,
                          Config::Alerts{});
        // Compares the whole list, so an extra alert, a missing one or a changed order fails the
        // case.
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(Alerts, AllFiveComeInTheirOrder) {
    SystemSample s = calmSample();
    s.thermal = Thermal::critical;
    s.memoryPressure = MemoryPressure::warning;
    // 80 percent of swap without growth; the memory warning set above is what makes it count.
    s.swapUsedGB = 8;
    s.diskRealFreeGB = 1;
    s.diskFreeGB = 1;
    s.cpuPercent = 99;
    auto got = alerts(s, 0, 600, topMemory, topCPU, Config::Alerts{});
    EXPECT_EQ(keysOf(got), (std::vector<std::string>{"heat", "memory", "swap", "disk-floor", "cpu"}));
}

TEST(Alerts, AHugeCpuMinutesStillTellsADayOfHighCpu) {
    SystemSample s = calmSample();
    s.cpuPercent = 99;
    Config::Alerts config;
    // Taken as it stands, 1e308 minutes times 60 would overflow to infinity and the alert could
    // never come. The wait is held to one day, so 86399 s is still too short and 86400 s is
    // enough.
    config.cpuMinutes = 1e308;
    EXPECT_TRUE(alerts(s, 0, 86399, topMemory, topCPU, config).empty());
    EXPECT_EQ(keysOf(alerts(s, 0, 86400, topMemory, topCPU, config)), std::vector<std::string>{"cpu"});
}

TEST(Alerts, MemoryIsTight) {
    Config::Alerts config;  // swapPercent 75
    SystemSample s = calmSample();
    EXPECT_FALSE(memoryIsTight(s, config));
    // 7.5 of 10 GB is exactly 75 percent, and reaching the threshold is enough.
    s.swapUsedGB = 7.5;
    EXPECT_TRUE(memoryIsTight(s, config));
    s.swapUsedGB = 7.49;
    EXPECT_FALSE(memoryIsTight(s, config));
    // Swap is still at 74.9 percent here, so the pressure alone makes memory tight.
    s.memoryPressure = MemoryPressure::warning;
    EXPECT_TRUE(memoryIsTight(s, config));
    SystemSample noSwap = calmSample();
    // 3 GB used of a total of 0 has no meaningful percentage; a plain division would give infinity
    // and pass the threshold.
    noSwap.swapTotalGB = 0;
    noSwap.swapUsedGB = 3;
    EXPECT_FALSE(memoryIsTight(noSwap, config));
}

TEST(Alerts, GuardsToApplyTakesTheFirstGuardThatFits) {
    // A guard holds a name, a size in GB and a flag that limits it to tight memory. Names match
    // without regard to case and as part of a program's name: "NODE" covers "node (server.js)" and
    // "java" covers "Java Helper". The empty name would match everything if taken as a part of a
    // name, and at 0 GB it would catch all four programs.
    std::vector<Config::MemoryGuard> guards{{"node", 10, true}, {"NODE", 8, false}, {"java", 8, true}, {"", 0, false}};
    // Chrome is the biggest at 20 GB but no guard names it, so size alone does not select a
    // program.
    std::vector<Program> programs{prog(1, "node (server.js)", 9, 0), prog(2, "Chrome", 20, 0, true),
                                  prog(3, "java", 8, 0), prog(4, "Java Helper", 8.5, 0)};
    // Memory is not tight here, so the two guards with the flag set, "node" and "java", are left
    // out.
    auto loose = guardsToApply(programs, guards, false);
    ASSERT_EQ(loose.size(), 1u);  // an empty guard name covers nobody
    EXPECT_EQ(loose[0].first.pid, 1);
    EXPECT_EQ(loose[0].second.name, "NODE");  // the first guard's size did not fit; the walk went on

    // With tight memory the "java" guard joins in and takes the 8.5 GB program. "node" is now
    // considered too, but 9 GB is not over its 10, so pid 1 still falls to "NODE", and it is
    // listed once.
    auto tight = guardsToApply(programs, guards, true);
    ASSERT_EQ(tight.size(), 2u);
    EXPECT_EQ(tight[0].first.pid, 1);
    EXPECT_EQ(tight[0].second.name, "NODE");
    EXPECT_EQ(tight[1].first.pid, 4);  // "java" exactly at 8 GB is not over 8
    EXPECT_EQ(tight[1].second.name, "java");
}

TEST(Alerts, DiskFreeWordsBeginWithTheAmount) {
    SystemSample s;
    s.diskFreeGB = 12.4;
    s.diskRealFreeGB = 12;
    EXPECT_EQ(diskFreeWords(s, true), "12 GB free on disk");  // 0.4 GB purgeable is not worth a word
    s.diskFreeGB = 14;
    // The amount in front is the really free 12 GB; 14 - 12 = 2.0 GB is now enough to be
    // mentioned.
    EXPECT_EQ(
        diskFreeWords(s, false),
        "12 GB really free on disk; about 2.0 GB more once the system purges what it's holding (update snapshots, "
        "caches)");
    // Without the real figure the 14 GB stand alone, and the purgeable part is not mentioned
    // because it cannot be worked out.
    s.diskRealFreeGB.reset();
    EXPECT_EQ(diskFreeWords(s, true), "14 GB free on disk");
}

TEST(Alerts, DiskSuggestion) {
    // This system's caches, and each setting named with a value it takes.
    const std::string caches = "rebuildable caches, like build caches and package downloads";
    const std::string head = "; they rebuild when needed. To have it do this on its own: config.json: ";
    const std::string cacheKey = "care.cleanCachesBelowGB set to the free GB below which it clears caches";
    const std::string dockerKey = "docker.clearWhenDiskLow set to true";
    Config plain;  // cleanCachesBelowGB 0, docker.clearWhenDiskLow off, diskFreeWarnGB 25
    Config automatic = plain;
    // A limit above 0 means the caches are already cleared without being asked, so the suggestion
    // should no longer offer them.
    automatic.care.cleanCachesBelowGB = 30;
    struct Case {
        // The disk space in GB; docker is what Docker could give back, empty when that is not
        // known. The configs are pointed to, so they must outlive the table.
        double free;
        std::optional<double> docker;
        const Config* config;
        std::string expected;
    };
    // A negative amount and exactly 25 GB, which is not below the warning limit, suggest nothing.
    // With the plain config an unknown Docker figure leaves just the caches, and 3.26 GB adds
    // Docker and its setting. Once the caches are automatic only Docker is left to offer, and it
    // needs at least 0.5 GB to be worth it: 0.4 gives an empty text.
    const Case cases[] = {
        {-1, 5, &plain, ""},
        {25, 5, &plain, ""},
        {24.9, std::nullopt, &plain, " Tolvar can clear " + caches + head + cacheKey + "."},
        {24.9, 3.26, &plain,
         " Tolvar can clear " + caches + " and Docker's build cache and untagged images, 3.3 GB" + head + cacheKey +
             ", and " + dockerKey + "."},
        {24.9, 0.4, &automatic, ""},
        {24.9, 0.5, &automatic,
         " Tolvar can clear Docker's build cache and untagged images, 0.5 GB" + head + dockerKey + "."},
    };
    for (const auto& c : cases) EXPECT_EQ(diskSuggestion(c.free, c.docker, *c.config), c.expected) << c.free;

    Config dockerOn = automatic;
    dockerOn.docker.clearWhenDiskLow = true;
    // Both clean-ups now happen on their own, so there is nothing to suggest even with 10 GB free
    // and 8 GB to win from Docker.
    EXPECT_EQ(diskSuggestion(10, 8, dockerOn), "");
}

// ---- the reading's alerts through the gate ----------------------------------------------------

namespace {

std::vector<std::string> sentKeys(const std::vector<GatedAlert>& sent) {
    std::vector<std::string> keys;
    for (const auto& g : sent) keys.push_back(g.alert.key);
    return keys;
}

SystemSample diskAt(double free) {
    SystemSample s = calmSample();
    // Both figures get the same value, so the floor and the other limits see one amount and no
    // purgeable space appears.
    s.diskFreeGB = free;
    s.diskRealFreeGB = free;
    return s;
}

}  // namespace

TEST(ReadingAlerts, DiskFloorIsUrgentAndSpacedTenMinutes) {
    Config config;  // everyMinutes 20
    AlertGate gate;
    SystemSample s = diskAt(2);
    // No programs are given, since the spacing depends on the keys and not on the texts.
    auto raised = alerts(s, 0, 0, {}, {}, config.alerts);
    auto sent = passReadingAlerts(gate, raised, s, FreezeRisk::none, config, t0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].urgent);
    // The floor alert has its own spacing of 10 minutes, 600 s, in place of the configured 20, so
    // 599 s is one second short.
    EXPECT_TRUE(passReadingAlerts(gate, raised, s, FreezeRisk::none, config, t0 + 599).empty());
    EXPECT_EQ(sentKeys(passReadingAlerts(gate, raised, s, FreezeRisk::none, config, t0 + 600)),
              std::vector<std::string>{"disk-floor"});

    SystemSample hot = calmSample();
    hot.thermal = Thermal::serious;
    auto heat = alerts(hot, 0, 0, {}, {}, config.alerts);
    // Going back to t0 on the same gate does no harm: "heat" has not been sent yet, and spacing is
    // kept per key.
    auto first = passReadingAlerts(gate, heat, hot, FreezeRisk::none, config, t0);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FALSE(first[0].urgent);
    // 600 s would do for the floor alert, but heat follows the configured 20 minutes and passes at
    // 1200 s.
    EXPECT_TRUE(passReadingAlerts(gate, heat, hot, FreezeRisk::none, config, t0 + 600).empty());
    EXPECT_EQ(passReadingAlerts(gate, heat, hot, FreezeRisk::none, config, t0 + 1200).size(), 1u);
}

TEST(ReadingAlerts, AKeyNotRaisedIsClearedAndPassesAtOnceWhenItReturns) {
    Config config;
    AlertGate gate;
    SystemSample hot = calmSample();
    hot.thermal = Thermal::serious;
    SystemSample cool = calmSample();
    auto heat = alerts(hot, 0, 0, {}, {}, config.alerts);
    EXPECT_EQ(passReadingAlerts(gate, heat, hot, FreezeRisk::none, config, t0).size(), 1u);
    // The empty list is what clears the key: a reading that does not raise "heat" makes the gate
    // forget it.
    EXPECT_TRUE(passReadingAlerts(gate, {}, cool, FreezeRisk::none, config, t0 + 30).empty());
    EXPECT_TRUE(gate.lastSent.empty());
    // Only 60 s after the first send, far inside the 20 minutes, so it passes just because the key
    // was forgotten.
    EXPECT_EQ(passReadingAlerts(gate, heat, hot, FreezeRisk::none, config, t0 + 60).size(), 1u);
}

TEST(ReadingAlerts, FloorStaysRememberedWhileTheDiskHoversNearIt) {
    Config config;  // floor 3
    AlertGate gate;
    // One full reading: sample, alerts and gate. The gate is shared by the calls, so each line
    // below depends on the ones before it. The floor key is kept until the free space reaches
    // floor + 2 = 5 GB; cleared right above 3 GB, it would let a disk moving between 2.9 and 3.1
    // send the urgent alert again and again.
    auto round = [&](double free, double at) {
        SystemSample s = diskAt(free);
        return sentKeys(
            passReadingAlerts(gate, alerts(s, 0, 0, {}, {}, config.alerts), s, FreezeRisk::none, config, t0 + at));
    };
    EXPECT_EQ(round(2.5, 0), std::vector<std::string>{"disk-floor"});
    EXPECT_EQ(round(4.9, 60), std::vector<std::string>{"disk"});  // above the floor, below floor + 2
    EXPECT_TRUE(round(2.9, 120).empty());                         // back below: still spaced
    EXPECT_EQ(round(5.0, 180),
              std::vector<std::string>{"disk"});  // floor + 2: floor cleared; "disk" was cleared at 120
    // Only 240 s after the first floor alert, inside its 10 minutes, but the reading of 5.0 had
    // cleared the key.
    EXPECT_EQ(round(2.9, 240), std::vector<std::string>{"disk-floor"});

    // No disk reading at all clears the floor key.
    SystemSample unknown = calmSample();
    unknown.diskRealFreeGB.reset();
    unknown.diskFreeGB = 0;
    // The floor alert was sent again at 240, so its key is present before this call, and only the
    // reading without disk figures can have removed it.
    passReadingAlerts(gate, {}, unknown, FreezeRisk::none, config, t0 + 300);
    EXPECT_FALSE(gate.lastSent.contains("disk-floor"));
}

TEST(ReadingAlerts, FreezeWarningSpeaksForMemoryAndSwapGrowth) {
    SystemSample s = calmSample();
    s.memoryPressure = MemoryPressure::warning;
    // With no swap total the growth of 3 GB is raised as "swap-growth" and not as "swap", which
    // gives the two keys this test is about.
    s.swapTotalGB = 0;
    s.swapUsedGB = 0;
    Config config;
    auto raised = alerts(s, 3, 0, topMemory, topCPU, config.alerts);
    ASSERT_EQ(keysOf(raised), (std::vector<std::string>{"memory", "swap-growth"}));

    AlertGate gate;
    // From the early risk on, the freeze warning covers both alerts, so the gate passes neither.
    EXPECT_TRUE(passReadingAlerts(gate, raised, s, FreezeRisk::early, config, t0).empty());

    Config guardOff = config;
    // With the freeze guard off no freeze warning would speak for them, so both pass even at high
    // risk.
    guardOff.freeze.enabled = false;
    AlertGate other;
    EXPECT_EQ(sentKeys(passReadingAlerts(other, raised, s, FreezeRisk::high, guardOff, t0)),
              (std::vector<std::string>{"memory", "swap-growth"}));

    // Dropped in favour of the freeze warning is re-armed: once the risk is gone, a memory alert
    // that still holds is told at once, not after the spacing.
    AlertGate spaced;
    EXPECT_EQ(passReadingAlerts(spaced, raised, s, FreezeRisk::none, config, t0).size(), 2u);
    // Here the two alerts are dropped and their keys cleared as well; merely holding them back
    // would leave the times from t0 in place.
    EXPECT_TRUE(passReadingAlerts(spaced, raised, s, FreezeRisk::early, config, t0 + 60).empty());
    EXPECT_FALSE(spaced.lastSent.contains("memory"));
    EXPECT_FALSE(spaced.lastSent.contains("swap-growth"));
    // 120 s after the first send the spacing of 20 minutes would still refuse both, had the keys
    // not been cleared.
    EXPECT_EQ(sentKeys(passReadingAlerts(spaced, raised, s, FreezeRisk::none, config, t0 + 120)),
              (std::vector<std::string>{"memory", "swap-growth"}));
}

TEST(ReadingAlerts, HugeOrNegativeSpacingIsKeptWithinADay) {
    SystemSample hot = calmSample();
    hot.thermal = Thermal::serious;
    struct Case {
        double everyMinutes;
        double againAfter;  // seconds until the same alert passes again
    } cases[] = {{1e308, 86400}, {1e9, 86400}, {-1e308, 0}, {0, 0}, {20, 1200}};
    for (auto c : cases) {
        Config config;
        config.alerts.everyMinutes = c.everyMinutes;
        AlertGate gate;
        auto heat = alerts(hot, 0, 0, {}, {}, config.alerts);
        ASSERT_EQ(passReadingAlerts(gate, heat, hot, FreezeRisk::none, config, t0).size(), 1u) << c.everyMinutes;
        // With no spacing there is no earlier moment at which a refusal could be expected. Where
        // there is one, the refused call must not move the time of the last send, or the check
        // after it would fail.
        if (c.againAfter > 0) {
            EXPECT_TRUE(passReadingAlerts(gate, heat, hot, FreezeRisk::none, config, t0 + c.againAfter - 1).empty())
                << c.everyMinutes;
        }
        EXPECT_EQ(passReadingAlerts(gate, heat, hot, FreezeRisk::none, config, t0 + c.againAfter).size(), 1u)
            << c.everyMinutes;
    }
}

// "First" goes by place in the list, not by key: "disk" gets the detail when it stands before
// "disk-floor". A list without a disk alert stays as it is.
TEST(ReadingAlerts, DiskDetailGoesToTheFirstDiskAlertOnly) {
    struct Case {
        std::vector<Alert> list;
        std::vector<Alert> after;
    } cases[] = {
        {{{"heat", "h"}, {"disk-floor", "f"}, {"disk", "d"}}, {{"heat", "h"}, {"disk-floor", "f+"}, {"disk", "d"}}},
        {{{"disk", "d"}, {"disk-floor", "f"}}, {{"disk", "d+"}, {"disk-floor", "f"}}},
        {{{"heat", "h"}, {"cpu", "c"}}, {{"heat", "h"}, {"cpu", "c"}}},
        {{}, {}},
    };
    for (auto& c : cases) {
        // Changes the list in place, which is why the loop takes the cases by plain reference. The
        // detail is joined on without a separator; the texts of diskSuggestion bring their own
        // leading space.
        appendDiskDetail(c.list, "+");
        EXPECT_EQ(c.list, c.after);
    }
}
