/*
 * Checks how LiveSystemSource turns a proc folder into memory figures, using a temporary folder
 * whose meminfo the tests write and replace. beginReading starts a reading, and the figures asked
 * for after it agree with one another until the next beginReading, even when the file changes in
 * between. The second test reaches the same source through Sampler, where each sample() has to
 * start a reading itself. The last test leaves the folder empty and expects missing values, not
 * zeros.
 */
#include "sampling/LiveSystemSource.hpp"

#include <gtest/gtest.h>

#include "TempHome.hpp"
#include "sampling/Sampler.hpp"

using namespace tolvar;
using tolvar::test::TempDir;

namespace {

constexpr double kib = 1024;

// Used memory is expected as total minus available, so MemFree stays at a fixed 1000 that would
// give a different result if it were taken by mistake.
std::string meminfo(int totalKB, int availableKB, int swapTotalKB, int swapFreeKB) {
    return "MemTotal:       " + std::to_string(totalKB) + " kB\n" +      //
           "MemFree:        1000 kB\n" +                                 //
           "MemAvailable:   " + std::to_string(availableKB) + " kB\n" +  //
           "SwapTotal:      " + std::to_string(swapTotalKB) + " kB\n" +  //
           "SwapFree:       " + std::to_string(swapFreeKB) + " kB\n";
}

}  // namespace

TEST(LiveSystemSource, OneReadingTakesEveryMemoryFigureFromOneReadOfMeminfo) {
    TempDir proc;
    proc.write("meminfo", meminfo(8000, 6000, 4000, 3000));
    proc.write("pressure/memory",
               "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n"
               "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n");
    LiveSystemSource live(proc.path());

    live.beginReading();
    EXPECT_EQ(live.physicalMemoryBytes(), 8000 * kib);
    // The file changes in the middle of the reading: the rest of it still agrees with the start,
    // because /proc/meminfo is read once per reading, not once per figure.
    proc.write("meminfo", meminfo(8000, 300, 4000, 0));
    EXPECT_EQ(live.vmFigures()->usedBytes, 2000 * kib);
    EXPECT_EQ(live.swap()->usedBytes, 1000 * kib);
    EXPECT_EQ(live.memoryPressure(), MemoryPressure::normal);

    live.beginReading();  // the next reading sees the new figures
    // 8000 - 300 kB leaves 7700 in use. 300 of 8000 is 3.75 %, enough for critical although the
    // pressure file still shows no stalls.
    EXPECT_EQ(live.vmFigures()->usedBytes, 7700 * kib);
    EXPECT_EQ(live.swap()->usedBytes, 4000 * kib);
    EXPECT_EQ(live.memoryPressure(), MemoryPressure::critical) << "MemAvailable under 5 %";
}

TEST(LiveSystemSource, EveryReadingOfTheSamplerBeginsAFreshRead) {
    TempDir proc;
    // 8 << 20 kB is 8 GB in steps of 1024, so 6 available means 2 used.
    proc.write("meminfo", meminfo(8 << 20, 6 << 20, 0, 0));
    auto live = std::make_shared<LiveSystemSource>(proc.path());
    Sampler sampler(live, [] { return Date{1'800'000'000}; });
    EXPECT_DOUBLE_EQ(sampler.sample().memoryUsedGB, 2);
    proc.write("meminfo", meminfo(8 << 20, 5 << 20, 0, 0));
    EXPECT_DOUBLE_EQ(sampler.sample().memoryUsedGB, 3);
    EXPECT_EQ(&sampler.source(), live.get()) << "the helper reads single figures through the same source";
}

TEST(LiveSystemSource, WithoutMeminfoTheMemoryFiguresAreMissing) {
    TempDir proc;
    LiveSystemSource live(proc.path());
    live.beginReading();
    EXPECT_FALSE(live.physicalMemoryBytes());
    EXPECT_FALSE(live.vmFigures());
    EXPECT_FALSE(live.swap());
}
