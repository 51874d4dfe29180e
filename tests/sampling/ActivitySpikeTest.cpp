/*
 * Checks how a series of activity points is turned into spikes: stretches of high CPU or heat,
 * growth of swap, and drops in free disk space. Points are first grouped into runs or compared
 * within a time window, then each finding gets its amount, its likely culprit and the texts shown
 * to the user. The tests build points at offsets in seconds from one fixed date and compare the
 * texts word for word. Summaries of use per program are checked at the end.
 */
#include "sampling/ActivitySpike.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tolvar;
using namespace tolvar::ActivityHistory;

namespace {

// A whole second, which the expected id ending in ".0" relies on.
const Date t0 = Date::fromSeconds(1'750'000'000);

// The defaults are the same for each point, with low cpu and steady swap and disk space, so a
// series of them gives no spike. Each test then changes just the quantity it is about.
Point point(double offset, double cpu = 10, double swap = 1, double free = 100) {
    Point p;
    p.at = t0 + offset;
    p.cpu = cpu;
    p.memoryGB = 8;
    p.swapGB = swap;
    p.diskFreeGB = free;
    p.diskWriters = std::vector<Top>{};
    return p;
}

Point busy(double offset, double cpu, std::optional<Top> top = std::nullopt) {
    Point p = point(offset, cpu);
    p.cpuTop = top;
    return p;
}

// Reduces runs to their lengths, which is enough to see where a series was split.
std::vector<size_t> runSizes(const std::vector<Point>& points) {
    std::vector<size_t> out;
    for (const auto& r : runs(points, isBusy)) out.push_back(r.size());
    return out;
}

const std::string coolingTip =
    "Tolvar's automatic cooling slows the busiest program when the computer heats up; `tolvar cool` slows the busy "
    "ones now.";

}  // namespace

TEST(ActivitySpikes, DurationReadsMinutesBelowAnHourAndHoursFromOne) {
    const std::vector<std::pair<double, std::string>> cases{
        {0, "1 min"},     {59, "1 min"},   {60, "1 min"},   {119, "1 min"},    {120, "2 min"},
        {3599, "59 min"}, {3600, "1.0 h"}, {5400, "1.5 h"}, {36000, "10.0 h"},
    };
    // Minutes are rounded down but never below 1: 59 s and 119 s both read "1 min", and 3599 s is
    // still 59 minutes. From 3600 s on it is hours with one decimal.
    for (const auto& [seconds, text] : cases) EXPECT_EQ(duration(seconds), text) << seconds;
}

TEST(ActivitySpikes, RunsSplitAtAGapOverFiveMinutesAndAtAQuietPoint) {
    EXPECT_EQ(runSizes({busy(0, 95), busy(60, 95), busy(360, 95)}), (std::vector<size_t>{3}));  // exactly 300 s
    // The gap from 60 to 361 is 301 seconds, one more than a run may bridge.
    EXPECT_EQ(runSizes({busy(0, 95), busy(60, 95), busy(361, 95)}), (std::vector<size_t>{2, 1}));
    // The point at 69.9 is not busy, so it ends the first run and belongs to neither.
    EXPECT_EQ(runSizes({busy(0, 95), busy(60, 69.9), busy(120, 95)}), (std::vector<size_t>{1, 1}));
    EXPECT_EQ(runSizes({}), (std::vector<size_t>{}));
}

TEST(ActivitySpikes, CPUStretchesOfThreePointsWithTheirCulprit) {
    // Two busy points are too few for a CPU spike, however high they are.
    EXPECT_TRUE(spikes({busy(0, 95), busy(60, 95)}).empty());
    // A program's figure is averaged over the points where it was on top: cargo has (300 + 500) /
    // 2 = 400, not 800 / 3. The peak of 95.4 is kept in the amount and shown as 95%. The points
    // span 120 seconds, yet the text counts 3 minutes.
    auto found =
        spikes({busy(0, 80, Top{"cargo", 300}), busy(60, 95.4, Top{"cargo", 500}), busy(120, 90, Top{"rustc", 100})});
    ASSERT_EQ(found.size(), 1u);
    const Spike& s = found[0];
    EXPECT_EQ(s.kind, Spike::Kind::cpu);
    EXPECT_EQ(s.text, "CPU up to 95% for 3 min, mostly cargo (400% of a core)");
    EXPECT_EQ(s.amount, 95.4);
    EXPECT_EQ(s.culprit, (Top{"cargo", 400}));
    EXPECT_EQ(s.who, (std::vector<Top>{{"cargo", 400}, {"rustc", 100}}));
    EXPECT_EQ(s.why, "cargo was the busiest program.");
    EXPECT_EQ(s.tip, coolingTip);
    EXPECT_EQ(s.id(), "cpu-1750000000.0");
    // Filled in by hand to show that the id keeps half a second, so starts within the same second
    // can differ.
    Spike half;
    half.kind = Spike::Kind::disk;
    half.start = Date::fromSeconds(1750000000.5);
    EXPECT_EQ(half.id(), "disk-1750000000.5");

    // With no top program noted, the text drops its "mostly" part and the reason turns general,
    // but the tip is the same.
    auto bare = spikes({busy(0, 95), busy(60, 95), busy(120, 95)});
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].text, "CPU up to 95% for 3 min");
    EXPECT_EQ(bare[0].why, "Several programs were busy at once.");
    EXPECT_EQ(bare[0].tip, coolingTip);
}

TEST(ActivitySpikes, HeatNeedsTwoSeriousPoints) {
    auto hot = [](double offset, Thermal t) {
        Point p = point(offset);
        p.thermal = t;
        return p;
    };
    EXPECT_TRUE(spikes({hot(0, Thermal::fair), hot(60, Thermal::fair)}).empty());
    EXPECT_TRUE(spikes({hot(0, Thermal::serious)}).empty());
    // Serious and critical both count as hot and may be mixed in a run; fair doesn't count, even
    // twice.
    auto found = spikes({hot(0, Thermal::serious), hot(60, Thermal::critical)});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text, "Hot for 2 min");
    EXPECT_EQ(found[0].why,
              "Long, heavy work heats the computer, and the system then slows it down to cool. Several programs were "
              "busy at once.");
}

TEST(ActivitySpikes, SwapGrowthTakesTheHighestWithinTenMinutes) {
    auto withTop = [](Point p, const char* name, double gb) {
        p.memoryTop = Top{name, gb};
        return p;
    };
    // Swap goes from 3.0 to its highest, 4.2, hence 1.2 GB over 120 seconds. Xcode held the most
    // at two points, averaging (6 + 7) / 2 = 6.5 GB, and Safari's single 2 GB loses to it.
    auto found = spikes({withTop(point(0, 10, 3.0), "Xcode", 6), withTop(point(60, 10, 3.9), "Xcode", 7),
                         withTop(point(120, 10, 4.2), "Safari", 2)});
    ASSERT_EQ(found.size(), 1u);
    const Spike& s = found[0];
    EXPECT_EQ(s.kind, Spike::Kind::memory);
    EXPECT_EQ(s.start, t0);
    EXPECT_EQ(s.end, t0 + 120);
    EXPECT_NEAR(s.amount, 1.2, 1e-9);
    EXPECT_EQ(s.text, "Swap grew 1.2 GB in 2 min, while Xcode held 6.5 GB");
    EXPECT_EQ(s.why,
              "Memory ran short, so the system wrote some of it to swap on disk. Xcode builds hold a lot while "
              "linking.");

    // The window includes its end: growth of 1.0 GB counts at 600 seconds but not at 601.
    ASSERT_EQ(spikes({point(0, 10, 3.0), point(600, 10, 4.0)}).size(), 1u);
    EXPECT_EQ(spikes({point(0, 10, 3.0), point(600, 10, 4.0)})[0].text, "Swap grew 1.0 GB in 10 min");
    EXPECT_TRUE(spikes({point(0, 10, 3.0), point(601, 10, 4.0)}).empty());
}

TEST(ActivitySpikes, DiskDropsReadRealFreeSpaceWhenTheNewestPointHasIt) {
    // The newest point lacks the real figure: every point's free space is compared.
    auto plain = spikes({point(0, 10, 1, 100), point(600, 10, 1, 97)});
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].text, "3.0 GB of disk used in 10 min");
    EXPECT_EQ(plain[0].why, "");  // writers were noted, nobody wrote much
    EXPECT_EQ(plain[0].tip, "`tolvar disk` lists what can be freed and where the space goes.");

    // With it, points without the real figure take no part in the scan.
    Point a = point(0, 10, 1, 100), b = point(1200, 10, 1, 90), c = point(2400, 10, 2, 100);
    // Only the first and last points get a real figure: 50 - 47 is the 3.0 GB reported. Their
    // plain free space is 100 at both ends, and the dip to 90 in the middle is ignored.
    a.diskRealGB = 50;
    c.diskRealGB = 47;
    auto real = spikes({a, b, c});
    ASSERT_EQ(real.size(), 1u);
    EXPECT_EQ(real[0].start, a.at);
    EXPECT_EQ(real[0].end, c.at);
    // Swap rose from 1 to 2 GB over the same stretch, so 1.0 of the 3.0 GB is put down to swap,
    // which also changes the reason and the tip.
    EXPECT_EQ(real[0].text, "3.0 GB of disk used in 40 min (1.0 GB of it swap)");
    EXPECT_EQ(real[0].why, "1.0 GB of it was swap: memory ran short and the system wrote it to disk.");
    EXPECT_EQ(real[0].tip,
              "Freeing memory gives this space back. `tolvar disk` lists what can be freed and where the space goes.");
}

TEST(ActivitySpikes, DiskWritersAreAddedUpAndOldPointsSayWritersWereNotNoted) {
    Point a = point(0, 10, 1, 100), b = point(60, 10, 1, 99), c = point(120, 10, 1, 97);
    // All three lists are unset, not empty; that is what selects the text about writers not being
    // noted.
    a.diskWriters.reset();
    b.diskWriters.reset();
    c.diskWriters.reset();
    auto old = spikes({a, b, c});
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].why, "Tolvar didn't note who writes to disk back then; it does from now on.");

    a.diskWriters = std::vector<Top>{{"cargo", 1.0}, {"docker", 1.5}};
    c.diskWriters = std::vector<Top>{{"cargo", 1.0}, {"npm", 0.5}, {"git", 0.5}};
    // The totals are cargo 1.0 + 1.0 = 2.0, docker 1.5, npm 0.5 and git 0.5. Only the top three
    // are kept, so git drops out although it ties with npm. The middle point, still without a
    // list, is passed over.
    auto noted = spikes({a, b, c});
    ASSERT_EQ(noted.size(), 1u);
    // Equal totals keep the order they were first seen in.
    EXPECT_EQ(noted[0].who, (std::vector<Top>{{"cargo", 2.0}, {"docker", 1.5}, {"npm", 0.5}}));
    EXPECT_EQ(noted[0].why, "cargo wrote the most to disk then.");
}

TEST(ActivitySpikes, NewestFirstAndStableWhenTheyStartTogether) {
    std::vector<Point> points;
    // A CPU stretch, then minutes later a stretch that is busy and hot and grows swap at once.
    for (int i = 0; i < 3; ++i) points.push_back(busy(i * 60, 90));
    // Swap goes 1, 2, 3 across these points while they are busy and hot, so three kinds of spike
    // begin at the same moment, an hour after the first stretch.
    for (int i = 0; i < 3; ++i) {
        Point p = busy(3600 + i * 60, 90);
        p.thermal = Thermal::serious;
        p.swapGB = 1 + i;
        points.push_back(p);
    }
    auto found = spikes(points);
    std::vector<Spike::Kind> kinds;
    for (const auto& s : found) kinds.push_back(s.kind);
    // The later start comes first. The three that share it keep a fixed order of heat, memory,
    // cpu, and the early CPU stretch is last.
    EXPECT_EQ(kinds,
              (std::vector<Spike::Kind>{Spike::Kind::cpu, Spike::Kind::heat, Spike::Kind::memory, Spike::Kind::cpu}));
    EXPECT_EQ(found[0].start, t0 + 3600);
    EXPECT_EQ(found[3].start, t0);
    EXPECT_TRUE(spikes({}).empty());
}

TEST(ActivitySpikes, UsageCountsMinutesAndOrdersTiesByName) {
    // Each entry counts as one minute and the amounts are averaged: A has (50 + 70) / 2 = 60 and B
    // has (10 + 30) / 2 = 20.
    auto u = usage({{"B", 10}, {"A", 50}, {"B", 30}, {"A", 70}, {"C", 1}}, 6);
    EXPECT_EQ(u, (std::vector<Usage>{{"A", 2, 60}, {"B", 2, 20}, {"C", 1, 1}}));
    // The limit applies after sorting, so A is kept although B came first in the input.
    EXPECT_EQ(usage({{"B", 10}, {"A", 50}}, 1), (std::vector<Usage>{{"A", 1, 50}}));
    EXPECT_TRUE(topCPU({}, 6).empty());
    EXPECT_TRUE(topMemory({}, 6).empty());
    EXPECT_EQ(spikeKind("heat"), Spike::Kind::heat);
    // Names must match exactly, including case; anything else gives no kind.
    EXPECT_EQ(spikeKind("Heat"), std::nullopt);
}
