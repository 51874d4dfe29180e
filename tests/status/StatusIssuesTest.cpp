/*
 * Pins down how Status::issues() turns a record and the thresholds of a Config into graded, worded
 * findings, and how health() reduces them to the worst level. Most tests start from a record that
 * raises nothing, set the fields of one check and compare the full list, so an unexpected extra
 * issue fails too. Later tests combine checks: bad issues come before warnings, and within a level
 * the order of the checks holds. The texts are compared literally, so rewording one means changing
 * it here as well.
 */
#include <gtest/gtest.h>

#include "StatusFixtures.hpp"
#include "foundation/Config.hpp"
#include "foundation/Text.hpp"
#include "status/Status.hpp"

using namespace tolvar;
using tolvar::test::program;
using tolvar::test::runningService;
using Health = Status::Health;
using Issue = Status::Issue;
using Issues = std::vector<Issue>;

namespace tolvar {
// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of Status,
// not in the unnamed one below. A failed comparison then shows an issue as 2 "DB isn't running"
// instead of raw bytes.
void PrintTo(const Status::Issue& issue, std::ostream* os) {
    *os << static_cast<int>(issue.level) << " \"" << issue.text << "\"";
}
}  // namespace tolvar

namespace {
// Only the date is given. The first test shows that such a record has no issues, which the other
// cases build on.
Status quiet() { return Status(Date{1714566896}); }

// A record with a plain disk reading well above the thresholds, so only what a case sets shows.
Status withDisk(double freeGB) {
    Status s = quiet();
    s.system.diskFreeGB = freeGB;
    return s;
}
}  // namespace

TEST(StatusIssues, FreshRecordHasNoIssuesAndIsGood) {
    const Config config;
    EXPECT_TRUE(quiet().issues(config).empty());
    EXPECT_EQ(quiet().health(config), Health::good);
}

TEST(StatusIssues, ServicesGiveAtMostOneIssueEach) {
    const Config config;
    using S = ServiceStatus::State;
    // Each state other than running gives the same text and level, whatever the reason the service
    // isn't up.
    for (S state : {S::starting, S::restarting, S::waiting, S::stopped, S::failed}) {
        Status s = quiet();
        ServiceStatus row("db", "Database");
        row.state = state;
        row.publicHealth.failuresInARow = 5;  // the state wins over the checks
        row.health.failuresInARow = 5;
        s.services = {row};
        EXPECT_EQ(s.issues(config), (Issues{{Health::bad, "Database isn't running"}})) << enumText(state);

        // A service that is switched off is expected to be down, so it raises nothing in these
        // states.
        s.services[0].enabled = false;
        EXPECT_TRUE(s.issues(config).empty()) << "switched off: " << enumText(state);
    }

    struct Case {
        const char* what;
        std::function<void(ServiceStatus&)> set;
        Issues expected;
    };
    // For a running service a check counts from its second failure in a row. The local check is
    // looked at first: if it fails, its warning replaces the graver "can't be reached from
    // outside", since the app behind the service explains both.
    const std::vector<Case> cases{
        {"healthy", [](ServiceStatus&) {}, {}},
        {"outside failed twice, local never ran",
         [](ServiceStatus& r) { r.publicHealth.failuresInARow = 2; },
         {{Health::bad, "Web can't be reached from outside"}}},
        {"outside failed twice, local fine",
         [](ServiceStatus& r) {
             r.publicHealth.failuresInARow = 2;
             r.health = Check{}.after(true, 200, 5, Date{1});
         },
         {{Health::bad, "Web can't be reached from outside"}}},
        {"outside failed once", [](ServiceStatus& r) { r.publicHealth.failuresInARow = 1; }, {}},
        {"both failing: the local check explains it",
         [](ServiceStatus& r) {
             // Three outside failures would be bad on their own, yet the two local ones leave a
             // single warning. The code in brackets comes from the local check; without an answer
             // there is no code and the brackets are left out.
             r.publicHealth.failuresInARow = 3;
             r.health = Check{}.after(false, 502, 5, Date{1}).after(false, 502, 5, Date{2});
         },
         {{Health::warning, "Web is up, but its app isn't answering (502)"}}},
        {"local failed twice with 502, outside fine",
         [](ServiceStatus& r) {
             r.publicHealth = Check{}.after(true, 200, 5, Date{1});
             r.health = Check{}.after(false, 502, 5, Date{1}).after(false, 502, 5, Date{2});
         },
         {{Health::warning, "Web is up, but its app isn't answering (502)"}}},
        {"local failed twice without an answer",
         [](ServiceStatus& r) { r.health = Check{}.after(false, {}, {}, Date{1}).after(false, {}, {}, Date{2}); },
         {{Health::warning, "Web is up, but its app isn't answering"}}},
        {"local failed once", [](ServiceStatus& r) { r.health = Check{}.after(false, 500, 5, Date{1}); }, {}},
    };
    for (const auto& c : cases) {
        Status s = quiet();
        ServiceStatus row = runningService("web", "Web");
        c.set(row);
        s.services = {row};
        EXPECT_EQ(s.issues(config), c.expected) << c.what;
    }
}

TEST(StatusIssues, HungAppsAreBad) {
    Status s = quiet();
    s.hung = {HungApp{program(1, "Xcode"), 30}, HungApp{program(2, "Slack"), 12}};
    EXPECT_EQ(s.issues(Config{}),
              (Issues{{Health::bad, "Xcode isn't responding"}, {Health::bad, "Slack isn't responding"}}));
}

TEST(StatusIssues, MemoryPressureAndHeat) {
    const Config config;
    struct Case {
        MemoryPressure pressure;
        Thermal thermal;
        Issues expected;
    };
    // Fair heat is still fine, and serious heat is only a warning. In the last row the critical
    // heat comes before the tight memory because the list is sorted by level.
    for (const auto& c : std::vector<Case>{
             {MemoryPressure::normal, Thermal::nominal, {}},
             {MemoryPressure::normal, Thermal::fair, {}},
             {MemoryPressure::warning, Thermal::nominal, {{Health::warning, "Memory is tight"}}},
             {MemoryPressure::critical, Thermal::nominal, {{Health::bad, "Memory is nearly full"}}},
             {MemoryPressure::normal, Thermal::serious, {{Health::warning, "The computer is hot"}}},
             {MemoryPressure::normal, Thermal::critical, {{Health::bad, "The computer is very hot"}}},
             {MemoryPressure::warning,
              Thermal::critical,
              {{Health::bad, "The computer is very hot"}, {Health::warning, "Memory is tight"}}},
         }) {
        Status s = quiet();
        s.system.memoryPressure = c.pressure;
        s.system.thermal = c.thermal;
        EXPECT_EQ(s.issues(config), c.expected) << enumText(c.pressure) << " " << enumText(c.thermal);
    }
}

TEST(StatusIssues, FreeDiskPrefersTheRealFigure) {
    const Config config;  // warn below 25 GB, bad below 10 GB
    struct Case {
        double plain;
        std::optional<double> real;
        Issues expected;
    };
    // A plain figure of 0 or below counts as no reading, but a real figure of 0.0 is taken as a
    // full disk. The limits themselves are still fine: 25 raises nothing, while 24.9 warns and is
    // rounded to "25 GB". Figures below 10 keep a decimal. "Really" appears when the two readings
    // are clearly apart, as with 21 and 20, but not with 20.5 and 20 or when there is no plain
    // reading.
    for (const auto& c : std::vector<Case>{
             {0, std::nullopt, {}},
             {-1, std::nullopt, {}},
             {30, std::nullopt, {}},
             {25, std::nullopt, {}},
             {24.9, std::nullopt, {{Health::warning, "25 GB free on disk"}}},
             {12, std::nullopt, {{Health::warning, "12 GB free on disk"}}},
             {9.4, std::nullopt, {{Health::bad, "Only 9.4 GB free on disk"}}},
             {30, 20.0, {{Health::warning, "20 GB really free on disk"}}},
             {30, 9.4, {{Health::bad, "Only 9.4 GB really free on disk"}}},
             {20.5, 20.0, {{Health::warning, "20 GB free on disk"}}},
             {21, 20.0, {{Health::warning, "20 GB really free on disk"}}},
             {0, 5.0, {{Health::bad, "Only 5.0 GB free on disk"}}},
             {0, 0.0, {{Health::bad, "Only 0.0 GB free on disk"}}},
             {40, 30.0, {}},
         }) {
        Status s = quiet();
        s.system.diskFreeGB = c.plain;
        s.system.diskRealFreeGB = c.real;
        // In the failure message, -1 stands for an absent real figure.
        EXPECT_EQ(s.issues(config), c.expected) << c.plain << " / " << c.real.value_or(-1);
    }

    // Neither 45 nor 39 would raise anything with the default limits, so both results come from
    // this configuration. "Only 39 GB" also shows that the word goes with the level, while the
    // missing decimal goes with the size.
    Config tight;
    tight.alerts.diskFreeWarnGB = 50;
    tight.alerts.diskFreeCriticalGB = 40;
    EXPECT_EQ(withDisk(45).issues(tight), (Issues{{Health::warning, "45 GB free on disk"}}));
    EXPECT_EQ(withDisk(39).issues(tight), (Issues{{Health::bad, "Only 39 GB free on disk"}}));
}

TEST(StatusIssues, SwapNeedsPressureOrGrowth) {
    const Config config;  // 75 %, growth 2 GB
    struct Case {
        double used, total, trend;
        MemoryPressure pressure;
        bool expected;
    };
    // A share of 75 % is needed first: 7.5 of 10 counts, 7.4 does not. Then either memory pressure
    // or growth must join it, and a trend of 0.4 is too little where 0.5 is enough. A total of 0
    // has no share to compute and gives no issue, even with a trend of 5.
    for (const auto& c : std::vector<Case>{
             {8, 10, 0.4, MemoryPressure::normal, false},
             {8, 10, 0.5, MemoryPressure::normal, true},
             {8, 10, 0, MemoryPressure::warning, true},
             {7.5, 10, 1, MemoryPressure::normal, true},
             {7.4, 10, 1, MemoryPressure::normal, false},
             {3, 0, 5, MemoryPressure::normal, false},
         }) {
        Status s = quiet();
        s.system.swapUsedGB = c.used;
        s.system.swapTotalGB = c.total;
        s.system.memoryPressure = c.pressure;
        s.swapTrendGB = c.trend;
        auto issues = s.issues(config);
        // Searched by its first word because the row with memory pressure also yields "Memory is
        // tight", so the list can hold more than the swap issue.
        auto swap =
            std::find_if(issues.begin(), issues.end(), [](const Issue& i) { return i.text.starts_with("Swap"); });
        EXPECT_EQ(swap != issues.end(), c.expected) << c.used << "/" << c.total << " trend " << c.trend;
        if (swap != issues.end()) {
            EXPECT_EQ(swap->level, Health::warning);
            EXPECT_EQ(swap->text, format("Swap is %.1f GB", c.used));
        }
    }
    Status s = quiet();
    s.system.swapUsedGB = 8.04;
    s.system.swapTotalGB = 10;
    s.swapTrendGB = 1;
    EXPECT_EQ(s.issues(config), (Issues{{Health::warning, "Swap is 8.0 GB"}}));
}

TEST(StatusIssues, CpuWarningFromTheThresholdOn) {
    const Config config;  // 90 %
    Status s = quiet();
    s.system.cpuPercent = 89.9;
    EXPECT_TRUE(s.issues(config).empty());
    // The threshold itself already counts, unlike the disk limits. The comparison uses the exact
    // value and only the text is rounded, so 89.9 stays silent although it would print as 90%.
    s.system.cpuPercent = 90;
    EXPECT_EQ(s.issues(config), (Issues{{Health::warning, "CPU is at 90%"}}));
    s.system.cpuPercent = 99.6;
    EXPECT_EQ(s.issues(config), (Issues{{Health::warning, "CPU is at 100%"}}));
}

TEST(StatusIssues, WorstFirstKeepingTheCheckOrderWithinALevel) {
    const Config config;
    Status s = quiet();
    // Memory is set before the hung app, yet the hung app is listed first: the order comes from
    // the checks, not from the assignments.
    s.system.memoryPressure = MemoryPressure::critical;
    s.hung = {HungApp{program(1, "Figma"), 9}};
    s.system.cpuPercent = 95;
    EXPECT_EQ(s.issues(config), (Issues{{Health::bad, "Figma isn't responding"},
                                        {Health::bad, "Memory is nearly full"},
                                        {Health::warning, "CPU is at 95%"}}));

    // Everything at once: the warnings (service, memory, disk, swap, CPU) follow every bad one.
    Status all = quiet();
    ServiceStatus slow = runningService("api", "API");
    slow.health.failuresInARow = 2;
    // API stands first in the list of services, but its warning still moves behind the bad issues
    // of the later checks. DB is left as constructed, which counts as not running.
    all.services = {slow, ServiceStatus("db", "DB")};
    all.hung = {HungApp{program(1, "Figma"), 9}};
    all.system.memoryPressure = MemoryPressure::warning;
    all.system.diskFreeGB = 20;
    all.system.thermal = Thermal::critical;
    // 9 of 10 GB is 90 %, and the memory pressure set above supplies the second condition, so no
    // swap trend is needed.
    all.system.swapUsedGB = 9;
    all.system.swapTotalGB = 10;
    all.system.cpuPercent = 91;
    EXPECT_EQ(all.issues(config), (Issues{{Health::bad, "DB isn't running"},
                                          {Health::bad, "Figma isn't responding"},
                                          {Health::bad, "The computer is very hot"},
                                          {Health::warning, "API is up, but its app isn't answering"},
                                          {Health::warning, "Memory is tight"},
                                          {Health::warning, "20 GB free on disk"},
                                          {Health::warning, "Swap is 9.0 GB"},
                                          {Health::warning, "CPU is at 91%"}}));
}

TEST(StatusHealth, WorstLevelAmongTheIssues) {
    const Config config;
    Status s = quiet();
    s.system.cpuPercent = 95;
    EXPECT_EQ(s.health(config), Health::warning);
    // The CPU warning is still there; the level rises because the worst issue decides, not the
    // first or the latest.
    s.hung = {HungApp{program(1, "Figma"), 9}};
    EXPECT_EQ(s.health(config), Health::bad);

    Config lenient;
    lenient.alerts.cpuPercent = 96;
    // The hung app has to go first, or health would stay bad whatever the CPU limit. The 95 % left
    // over is then below the limit of 96.
    s.hung.clear();
    EXPECT_EQ(s.health(lenient), Health::good) << "the thresholds come from the configuration given";
}

// The order of the enum values is what makes "worst" a plain comparison, so a new level has to be
// placed by its gravity. Numbers outside 0 to 2 give no level instead of the nearest one.
TEST(StatusHealth, LevelsAreOrderedByRawValue) {
    EXPECT_LT(Health::good, Health::warning);
    EXPECT_LT(Health::warning, Health::bad);
    EXPECT_EQ(healthFromRawValue(0), Health::good);
    EXPECT_EQ(healthFromRawValue(1), Health::warning);
    EXPECT_EQ(healthFromRawValue(2), Health::bad);
    EXPECT_FALSE(healthFromRawValue(3));
    EXPECT_FALSE(healthFromRawValue(-1));
}
