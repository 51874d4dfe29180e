/*
 * Checks how long to wait for the next reading: 10 seconds under strain, otherwise the configured
 * calm pace, 30 by default. underStrain judges a set of figures together with swap growth and the
 * settings, and readingInterval has to agree with it, though either of its two flags also brings
 * the wait down to 10. The strain cases each start again from a calm reading, so a failure points
 * at the figure that was changed.
 */
#include <gtest/gtest.h>

#include <functional>

#include "foundation/Config.hpp"
#include "relief/ReadingInterval.hpp"

using namespace tolvar;

namespace {

// Stays well clear of the limits: 20 against 85 for the CPU, and 100 GB against a disk floor of 3
// GB.
StrainFigures calmReading() {
    StrainFigures r;
    r.system.cpuPercent = 20;
    r.system.diskFreeGB = 100;
    r.system.diskRealFreeGB = 100;
    return r;
}

}  // namespace

TEST(ReadingInterval, StrainTests) {
    Config config;  // calm.cpuPercent 85, freeze.swapGrowthGB 1, alerts.diskFloorGB 3
    struct Case {
        const char* what;
        // Changes a calm reading in place. An empty function leaves it calm, so that swapGrowth
        // alone decides.
        std::function<void(StrainFigures&)> set;
        double swapGrowth;
        bool strained;
    };
    // CPU and swap growth count as strain at the limit itself (85, and half of 1 GB = 0.5), but
    // the disk only below its floor: 2.9 counts, 3 does not.
    const Case cases[] = {
        {"calm", [](StrainFigures&) {}, 0, false},
        {"freeze risk", [](StrainFigures& r) { r.freezeRisk = FreezeRisk::early; }, 0, true},
        {"memory pressure", [](StrainFigures& r) { r.system.memoryPressure = MemoryPressure::warning; }, 0, true},
        {"serious heat", [](StrainFigures& r) { r.system.thermal = Thermal::serious; }, 0, true},
        {"fair heat", [](StrainFigures& r) { r.system.thermal = Thermal::fair; }, 0, false},
        {"cpu at calm.cpuPercent", [](StrainFigures& r) { r.system.cpuPercent = 85; }, 0, true},
        {"cpu just below", [](StrainFigures& r) { r.system.cpuPercent = 84.9; }, 0, false},
        {"swap growing half of freeze.swapGrowthGB", [](StrainFigures&) {}, 0.5, true},
        {"swap growing a little less", [](StrainFigures&) {}, 0.49, false},
        {"a hung app", [](StrainFigures& r) { r.hungApps = true; }, 0, true},
        {"a program slowed or calmed", [](StrainFigures& r) { r.slowedOrCalmed = true; }, 0, true},
        {"disk below the floor", [](StrainFigures& r) { r.system.diskRealFreeGB = 2.9; }, 0, true},
        {"disk at the floor", [](StrainFigures& r) { r.system.diskRealFreeGB = 3; }, 0, false},
        {"real free space known to be zero",
         [](StrainFigures& r) {
             // diskRealFreeGB holds a value, so this zero means a full disk.
             r.system.diskRealFreeGB = 0;
             r.system.diskFreeGB = 0;
         },
         0, true},
        {"no disk reading",
         [](StrainFigures& r) {
             // Without that value diskFreeGB is used instead, and there a zero means that nothing
             // was read.
             r.system.diskRealFreeGB.reset();
             r.system.diskFreeGB = 0;
         },
         0, false},
        {"only the important-use figure, low",
         [](StrainFigures& r) {
             // Here the fallback does have a figure, and 2 GB is below the floor of 3.
             r.system.diskRealFreeGB.reset();
             r.system.diskFreeGB = 2;
         },
         0, true},
    };
    for (const auto& c : cases) {
        StrainFigures r = calmReading();
        c.set(r);
        EXPECT_EQ(underStrain(r, c.swapGrowth, config), c.strained) << c.what;
        EXPECT_EQ(readingInterval(r, c.swapGrowth, false, false, config), c.strained ? 10 : 30) << c.what;
    }
}

TEST(ReadingInterval, CalmPaceCountdownsAndDashboard) {
    Config config;
    StrainFigures r = calmReading();
    EXPECT_EQ(readingInterval(r, 0, false, false, config), 30);
    EXPECT_EQ(readingInterval(r, 0, false, true, config), 10);
    EXPECT_EQ(readingInterval(r, 0, true, false, config), 10);  // a leftover's stop countdown runs
    // The setting is kept within 10 s and 600 s: a huge one never stops the readings.
    const std::pair<double, double> paces[] = {{5, 10}, {-1e308, 10}, {600, 600}, {601, 600}, {1e308, 600}, {60, 60}};
    // 5 and -1e308 are raised to 10, 601 and 1e308 are cut to 600, and 600 and 60 pass unchanged.
    for (auto [calmSeconds, interval] : paces) {
        config.freeze.calmSeconds = calmSeconds;
        EXPECT_EQ(readingInterval(r, 0, false, false, config), interval) << calmSeconds;
    }
}
