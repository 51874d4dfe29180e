/*
 * Checks how a list of activity points becomes what a person is shown. One helper builds a point
 * for a given minute and another strings such points together, so a test starts from a quiet
 * history and changes only the points it cares about. Thinning and the advice sentences are tested
 * on their own first, then Summary is built from points to show that its parts agree with them.
 */
#include "sampling/ActivitySummary.hpp"

#include <gtest/gtest.h>

#include <string>

#include "foundation/Config.hpp"

using namespace tolvar;
using namespace tolvar::ActivityHistory;

namespace {

// A fixed moment instead of the clock, so the expected times are the same on each run.
const Date t0 = Date::fromSeconds(1'750'000'000);

// The defaults are neither busy nor hot: three such points give the advice "Never busy or hot in
// this period."
Point point(int minute, double cpu = 10, Thermal thermal = Thermal::nominal) {
    Point p;
    p.at = t0 + minute * 60.0;
    p.cpu = cpu;
    p.memoryGB = 8;
    p.swapGB = 1;
    p.diskFreeGB = 100;
    p.thermal = thermal;
    p.diskWriters = std::vector<Top>{};
    return p;
}

// Points lie a minute apart, so the number of points is also the number of minutes in the advice
// texts.
std::vector<Point> many(int n) {
    std::vector<Point> out;
    for (int i = 0; i < n; ++i) out.push_back(point(i));
    return out;
}

const std::string lowPower =
    "On battery, Low Power Mode (the system settings → Battery) keeps the computer cooler and quieter at the cost of "
    "some speed.";

}  // namespace

TEST(ActivitySummary, ThinningKeepsPeaksAndLows) {
    // Neighbours are merged in groups of one whole size, the smallest that fits the limit. 720
    // points need groups of 2 and give 360; 721 need groups of 3 and give 240 full ones plus one
    // for the last point. A limit of 0 leaves the list alone.
    EXPECT_EQ(thin(many(360), 360).size(), 360u);
    EXPECT_EQ(thin(many(720), 360).size(), 360u);
    EXPECT_EQ(thin(many(721), 360).size(), 241u);
    EXPECT_EQ(thin(many(361), 360).size(), 181u);
    EXPECT_EQ(thin(many(5), 0).size(), 5u);

    std::vector<Point> pair{point(0, 90), point(1, 20)};
    pair[0].swapGB = 2;
    pair[1].swapGB = 5;
    pair[1].diskRealGB = 3;
    // The result mixes its sources: the CPU peak is from the first point, the swap peak and the
    // time from the second.
    Point shown = bucket(pair, 0, 2);
    EXPECT_EQ(shown.cpu, 90);
    EXPECT_EQ(shown.swapGB, 5);
    EXPECT_EQ(shown.at, pair[1].at);
    EXPECT_EQ(shown.diskRealGB, std::nullopt);  // the representative had none
}

TEST(ActivitySummary, CoolingAdviceSentencesInOrder) {
    Config calmOff;
    calmOff.calm.enabled = false;
    EXPECT_TRUE(coolingAdvice({}, calmOff).empty());
    EXPECT_EQ(coolingAdvice(many(3), calmOff),
              (std::vector<std::string>{"Never busy or hot in this period.", lowPower}));

    std::vector<Point> busy;
    for (int i = 0; i < 45; ++i) {
        Point p = point(i, 90);
        if (i < 30) p.cpuTop = Top{"cargo", 400};
        busy.push_back(p);
    }
    EXPECT_EQ(coolingAdvice(busy, calmOff),
              (std::vector<std::string>{
                  "cargo was the busiest program during busy stretches (30 min). Run heavy jobs like it one at a time, "
                  "or when you're away, and let Tolvar slow it down when the computer heats up.",
                  "Busy for 45 minutes but never hot: the cooling is keeping up.",
                  "Turn on automatic cooling (config.json: calm.enabled set to true): Tolvar slows the busiest programs "
                  "when the computer gets hot and puts them back once it's calm.",
                  lowPower}));

    // All 29 points are busy and name cargo, so only the length of the busy time differs from the
    // 45 minutes above.
    std::vector<Point> fewer(busy.begin(), busy.begin() + 29);
    EXPECT_EQ(coolingAdvice(fewer, calmOff).size(), 3u);  // no sentence about automatic cooling

    // Hot points decide the busiest program, even with more busy points elsewhere.
    std::vector<Point> hot = busy;
    hot.push_back(point(50, 20, Thermal::serious));
    hot.back().cpuTop = Top{"WindowServer", 50};
    hot.back().swapGB = 4.0;
    auto advice = coolingAdvice(hot, Config{});
    ASSERT_EQ(advice.size(), 4u);
    // rfind with position 0 can match only at the start, so 0 means the sentence begins with this
    // text.
    EXPECT_EQ(advice[0].rfind("WindowServer was the busiest program while the computer was hot (1 min). Run", 0), 0u);
    EXPECT_EQ(advice[1],
              "Hot for 1 minutes in this period. Keep the vents clear (a hard surface, not a bed or lap) and use a "
              "stand for long builds or AI models.");
    EXPECT_EQ(advice[2],
              "Swap is 4.0 GB. Swapping also heats the computer: quitting the biggest program frees memory and lets it "
              "cool.");
    // The swap sentence starts at exactly 4.0 GB; just below it one sentence drops out.
    hot.back().swapGB = 3.99;
    EXPECT_EQ(coolingAdvice(hot, Config{}).size(), 3u);
}

TEST(ActivitySummary, BuildsEveryPartFromThePoints) {
    Summary empty({}, Config{});
    EXPECT_TRUE(empty.shown.empty() && empty.hot.empty() && empty.spikes.empty() && empty.topCPU.empty() &&
                empty.topMemory.empty() && empty.cooling.empty());

    std::vector<Point> points = many(10);
    points[4].thermal = Thermal::serious;  // one hot point: a range of a minute, no heat spike
    points[2].memoryTop = Top{"Xcode", 6};
    Summary s(points, Config{});
    EXPECT_EQ(s.shown, points);
    ASSERT_EQ(s.hot.size(), 1u);
    // A range ends a minute after its last hot point, so a single point still has a length.
    EXPECT_EQ(s.hot[0], std::make_pair(points[4].at, points[4].at + 60));
    EXPECT_TRUE(s.spikes.empty());
    EXPECT_EQ(s.topMemory, (std::vector<Usage>{{"Xcode", 1, 6}}));
}
