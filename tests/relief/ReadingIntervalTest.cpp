#include <gtest/gtest.h>

#include "foundation/Config.hpp"
#include "relief/ReadingInterval.hpp"
#include "status/Status.hpp"

using namespace tolvar;

namespace {

const Date t0{1'700'000'000};

Status calmStatus() {
    Status s(t0);
    s.system.cpuPercent = 20;
    s.system.diskFreeGB = 100;
    s.system.diskRealFreeGB = 100;
    return s;
}

}  // namespace

TEST(ReadingInterval, StrainTests) {
    Config config;  // calm.cpuPercent 85, freeze.swapGrowthGB 1, alerts.diskFloorGB 3
    Program someone{5, "node", 1, 90, std::nullopt, false};
    struct Case {
        const char* what;
        std::function<void(Status&)> set;
        double swapGrowth;
        bool strained;
    };
    const Case cases[] = {
        {"calm", [](Status&) {}, 0, false},
        {"freeze risk", [](Status& s) { s.freezeRisk = FreezeRisk::early; }, 0, true},
        {"memory pressure", [](Status& s) { s.system.memoryPressure = MemoryPressure::warning; }, 0, true},
        {"serious heat", [](Status& s) { s.system.thermal = Thermal::serious; }, 0, true},
        {"fair heat", [](Status& s) { s.system.thermal = Thermal::fair; }, 0, false},
        {"cpu at calm.cpuPercent", [](Status& s) { s.system.cpuPercent = 85; }, 0, true},
        {"cpu just below", [](Status& s) { s.system.cpuPercent = 84.9; }, 0, false},
        {"swap growing half of freeze.swapGrowthGB", [](Status&) {}, 0.5, true},
        {"swap growing a little less", [](Status&) {}, 0.49, false},
        {"a hung app", [&](Status& s) { s.hung.push_back(HungApp{someone, 12}); }, 0, true},
        {"a program slowed", [&](Status& s) { s.slowedNow.push_back(someone); }, 0, true},
        {"a program calmed", [&](Status& s) { s.calmed.push_back(someone); }, 0, true},
        {"disk below the floor", [](Status& s) { s.system.diskRealFreeGB = 2.9; }, 0, true},
        {"disk at the floor", [](Status& s) { s.system.diskRealFreeGB = 3; }, 0, false},
        {"real free space known to be zero",
         [](Status& s) {
             s.system.diskRealFreeGB = 0;
             s.system.diskFreeGB = 0;
         },
         0, true},
        {"no disk reading",
         [](Status& s) {
             s.system.diskRealFreeGB.reset();
             s.system.diskFreeGB = 0;
         },
         0, false},
        {"only the important-use figure, low",
         [](Status& s) {
             s.system.diskRealFreeGB.reset();
             s.system.diskFreeGB = 2;
         },
         0, true},
    };
    for (const auto& c : cases) {
        Status s = calmStatus();
        c.set(s);
        EXPECT_EQ(underStrain(s, c.swapGrowth, config), c.strained) << c.what;
        EXPECT_EQ(readingInterval(s, c.swapGrowth, false, config), c.strained ? 10 : 30) << c.what;
    }
}

TEST(ReadingInterval, CalmPaceCountdownsAndDashboard) {
    Config config;
    Status s = calmStatus();
    EXPECT_EQ(readingInterval(s, 0, false, config), 30);
    EXPECT_EQ(readingInterval(s, 0, true, config), 10);
    // The setting is kept within 10 s and 600 s: a huge one never stops the readings.
    const std::pair<double, double> paces[] = {{5, 10}, {-1e308, 10}, {600, 600}, {601, 600}, {1e308, 600}, {60, 60}};
    for (auto [calmSeconds, interval] : paces) {
        config.freeze.calmSeconds = calmSeconds;
        EXPECT_EQ(readingInterval(s, 0, false, config), interval) << calmSeconds;
    }

    Leftover quiet;
    quiet.pid = 9;
    quiet.name = "vite";
    s.leftovers.push_back(quiet);
    EXPECT_EQ(readingInterval(s, 0, false, config), 60);  // no countdown running
    s.leftovers.back().stopsInSeconds = 0;
    EXPECT_EQ(readingInterval(s, 0, false, config), 10);
}
