/*
 * Checks how a Status is condensed into StrainFigures and when its leftovers count as having a
 * countdown running. Each case changes a fresh record and separately builds the figures it should
 * yield, starting from the defaults. The two are compared whole, so a figure that changes without
 * reason fails as well as one that is missing.
 */
#include <gtest/gtest.h>

#include <functional>

#include "StatusFixtures.hpp"
#include "relief/ReadingInterval.hpp"
#include "status/Status.hpp"

using namespace tolvar;
using tolvar::test::program;

TEST(StatusStrain, FiguresTakenFromTheRecord) {
    const Date t0{1'700'000'000};
    struct Case {
        const char* what;
        std::function<void(Status&)> set;
        std::function<void(StrainFigures&)> expect;
    };
    // The first and last cases expect untouched defaults. Slowed and calmed programs have a case
    // each because both lists feed the same flag.
    const Case cases[] = {
        {"nothing going on", [](Status&) {}, [](StrainFigures&) {}},
        {"the system reading",
         [](Status& s) {
             s.system.cpuPercent = 93;
             s.system.thermal = Thermal::serious;
             s.system.diskRealFreeGB = 2;
         },
         [](StrainFigures& r) {
             r.system.cpuPercent = 93;
             r.system.thermal = Thermal::serious;
             r.system.diskRealFreeGB = 2;
         }},
        {"freeze risk", [](Status& s) { s.freezeRisk = FreezeRisk::early; },
         [](StrainFigures& r) { r.freezeRisk = FreezeRisk::early; }},
        {"a hung app",
         [](Status& s) {
             s.hung.push_back(HungApp{program(5, "node"), 12});
         },
         [](StrainFigures& r) { r.hungApps = true; }},
        {"a program slowed", [](Status& s) { s.slowedNow.push_back(program(5, "node")); },
         [](StrainFigures& r) { r.slowedOrCalmed = true; }},
        {"a program calmed", [](Status& s) { s.calmed.push_back(program(5, "node")); },
         [](StrainFigures& r) { r.slowedOrCalmed = true; }},
        {"an idle program is no strain", [](Status& s) { s.idleBig.push_back(IdleProgram{}); }, [](StrainFigures&) {}},
    };
    for (const auto& c : cases) {
        // A new record for each case keeps one case's changes out of the next.
        Status s(t0);
        c.set(s);
        StrainFigures expected;
        c.expect(expected);
        EXPECT_EQ(s.strainFigures(), expected) << c.what;
    }
}

TEST(StatusStrain, OnlyARunningCountdownCounts) {
    Status s(Date{1'700'000'000});
    EXPECT_FALSE(s.leftoverCountdownRunning());
    Leftover quiet;
    quiet.pid = 9;
    quiet.name = "vite";
    s.leftovers.push_back(quiet);
    EXPECT_FALSE(s.leftoverCountdownRunning());
    Leftover due = quiet;
    due.pid = 10;
    // Zero still counts as running: what matters is that a value is present. The quiet leftover
    // stays in the list, so one countdown among several is enough.
    due.stopsInSeconds = 0;
    s.leftovers.push_back(due);
    EXPECT_TRUE(s.leftoverCountdownRunning());
}
