/*
 * Checks how activity points are written as JSON lines and read back from a current file and an
 * older one beside it. Loading takes a period in hours and an end time, skips lines it can't
 * decode, and merges both files by time. The tests write small files into a temporary directory
 * and tell points apart by their cpu values.
 */
#include "sampling/ActivityHistory.hpp"

#include <gtest/gtest.h>

#include <string>

#include "TempHome.hpp"
#include "foundation/JsonCoding.hpp"

using namespace tolvar;
using ActivityHistory::Point;
using ActivityHistory::Top;
using tolvar::test::TempDir;

namespace {

const Date now = *parseISODate("2025-06-10T12:00:00Z");

// The writer list is present but empty, meaning writers were noted and there were none. Tests that
// need "not noted" reset it themselves.
Point point(Date at, double cpu = 10) {
    Point p;
    p.at = at;
    p.cpu = cpu;
    p.memoryGB = 8;
    p.swapGB = 1;
    p.diskFreeGB = 100;
    p.thermal = Thermal::nominal;
    p.diskWriters = std::vector<Top>{};
    return p;
}

// One point as it stands in the file, including the newline that ends it.
std::string line(const Point& p) { return *encode(p) + "\n"; }

std::vector<double> cpus(const std::vector<Point>& points) {
    std::vector<double> out;
    for (const auto& p : points) out.push_back(p.cpu);
    return out;
}

}  // namespace

TEST(ActivityHistory, PointsRoundTripWithTheirOptionalParts) {
    Point full = point(now);
    full.diskRealGB = 90.5;
    full.thermal = Thermal::serious;
    full.cpuTop = Top{"node (server.js)", 240};
    full.memoryTop = Top{"Xcode", 6.5};
    full.diskWriters = std::vector<Top>{{"cargo", 1.5}, {"docker", 0.2}};
    EXPECT_EQ(decode<Point>(*encode(full)), full);
    json j = full;
    EXPECT_EQ(j["at"], "2025-06-10T12:00:00Z");
    EXPECT_EQ(j["thermal"], "serious");

    Point bare = point(now);
    bare.diskWriters.reset();
    json b = bare;
    // Unset parts are left out of the object altogether.
    EXPECT_FALSE(b.contains("diskRealGB") || b.contains("cpuTop") || b.contains("memoryTop") ||
                 b.contains("diskWriters"));
    EXPECT_EQ(json(point(now))["diskWriters"], json::array()) << "an empty list is still written";
    EXPECT_EQ(bare.freeGB(), 100);
    // The real figure is preferred when there is one, so 90.5 wins over 100; the bare point falls
    // back to its plain free space.
    EXPECT_EQ(full.freeGB(), 90.5);
    EXPECT_EQ(full.id(), now);
}

TEST(ActivityHistory, BothFilesMissingGiveNothing) {
    TempDir dir;
    EXPECT_TRUE(ActivityHistory::load(24, now, dir / "metrics.jsonl").empty());
}

TEST(ActivityHistory, UndecodableLinesAreSkippedOneByOne) {
    TempDir dir;
    std::string good1 = line(point(now - 300, 1)), good2 = line(point(now - 200, 2)), good3 = line(point(now - 100, 3));
    // The broken points carry cpu values 99, 98 and 97 and lie inside the period, so one let
    // through by mistake would show up in the result.
    json badThermal = point(now - 250, 99);
    badThermal["thermal"] = "warm";
    json noValue = point(now - 150, 98);
    noValue["cpuTop"] = json{{"name", "x"}};
    json fraction = point(now - 120, 97);
    // A time with a fraction of a second is not accepted, although the rest of the point is valid.
    fraction["at"] = "2025-06-10T11:58:00.5Z";
    // Half a line without a newline, like a write that was cut short at the end of the file.
    std::string cut = good3.substr(0, good3.size() / 2);
    dir.write("metrics.jsonl", good1 + badThermal.dump() + "\n" + "not json\n" + good2 + "\n\n" + noValue.dump() +
                                   "\n" + fraction.dump() + "\n" + good3 + cut);
    EXPECT_EQ(cpus(ActivityHistory::load(1, now, dir / "metrics.jsonl")), (std::vector<double>{1, 2, 3}));
}

TEST(ActivityHistory, WritersAbsentAndEmptyAreDifferent) {
    TempDir dir;
    // Removing the key gives an unset list after loading, while an empty array loads as a list
    // with no entries; the two must not be merged.
    json without = point(now - 60, 1);
    without.erase("diskWriters");
    dir.write("metrics.jsonl", without.dump() + "\n" + line(point(now, 2)));
    auto points = ActivityHistory::load(1, now, dir / "metrics.jsonl");
    ASSERT_EQ(points.size(), 2u);
    EXPECT_FALSE(points[0].diskWriters.has_value());
    ASSERT_TRUE(points[1].diskWriters.has_value());
    EXPECT_TRUE(points[1].diskWriters->empty());
}

TEST(ActivityHistory, ThePeriodIncludesBothEnds) {
    TempDir dir;
    dir.write("metrics.jsonl", line(point(now - 3601, 1)) + line(point(now - 3600, 2)) + line(point(now - 1, 3)) +
                                   line(point(now, 4)) + line(point(now + 1, 5)));
    std::string file = dir / "metrics.jsonl";
    // One hour covers -3600 to 0 seconds, both included, so the points at -3601 and +1 fall out.
    EXPECT_EQ(cpus(ActivityHistory::load(1, now, file)), (std::vector<double>{2, 3, 4}));
    // Zero hours shrinks the period to the single moment now; a negative period starts after it
    // ends and holds nothing.
    EXPECT_EQ(cpus(ActivityHistory::load(0, now, file)), (std::vector<double>{4}));
    EXPECT_TRUE(ActivityHistory::load(-1, now, file).empty());
}

TEST(ActivityHistory, BothGenerationsComeOutInTimeOrder) {
    TempDir dir;
    // The clock was set back: the older generation holds points newer than some current ones.
    dir.write("metrics.jsonl.1", line(point(now - 500, 1)) + line(point(now - 100, 2)) + line(point(now - 300, 10)));
    // Joining the files end to end would give 1, 2, 10, 3, 11, 4, so the points have to be sorted
    // across both files. The two at -300 tie, and a stable sort keeps 10 before 11.
    dir.write("metrics.jsonl", line(point(now - 400, 3)) + line(point(now - 300, 11)) + line(point(now - 50, 4)));
    EXPECT_EQ(cpus(ActivityHistory::load(1, now, dir / "metrics.jsonl")), (std::vector<double>{1, 3, 10, 11, 2, 4}))
        << "equal times keep their reading order, the older generation first";
}
