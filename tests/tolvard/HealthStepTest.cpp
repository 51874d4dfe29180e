// The helper's health step, in-process: runners on a manual brain queue whose clock the test
// moves, processes played by a fake.
#include <gtest/gtest.h>

#include <cmath>

#include "FakeServiceProcesses.hpp"
#include "QuietConfig.hpp"
#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "helper/Helper.hpp"
#include "services/ServiceRunner.hpp"

using namespace tolvar;
using namespace tolvar::test;
using State = ServiceStatus::State;

namespace {

// The words in brackets are the fake's launch error behind "Can't start Web: ", so the tests that
// count this text must set failLaunches to "no such program".
const std::string downText =
    "Web is down (Can't start Web: no such program). Tolvar keeps trying to start it; its log is in Tolvar \u2192 "
    "Services.";

class HealthStep : public ::testing::Test {
protected:
    TempHome home;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000.0);
    // The queue runs its work only inside runUntilIdle, and it shares its clock with the fake and
    // the helper, so no test waits in real time.
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("tolvar.brain", SerialQueue::Manual{clock});
    std::shared_ptr<FakeServiceProcesses> fake = std::make_shared<FakeServiceProcesses>(*queue, clock);
    std::unique_ptr<Helper> helper;

    ~HealthStep() override {
        // Queued work runs while the helper still exists, then the helper goes, then whatever its
        // end queued runs while the queue and the fake are still there.
        queue->runUntilIdle();
        helper.reset();
        queue->runUntilIdle();
    }

    void makeHelper(std::vector<Service> services) {
        Paths::ensure();
        Config config = quietConfig();
        config.services = std::move(services);
        // The helper is handed no settings, so they must be in the file before it is built;
        // syncRunners then sets up the runners that runner() looks up.
        ASSERT_TRUE(config.save(Paths::config()).ok());
        helper = std::make_unique<Helper>(
            queue, Helper::Seams{.clock = [this] { return Date{1.7e9 + clock->now()}; }, .services = fake});
        helper->syncRunners();
    }
    static Service web(bool enabled = true) {
        Service s("web", "Web");
        s.command = {"sleep", "1000"};
        s.enabled = enabled;
        return s;
    }
    // Moves the clock on in one jump (what came due runs), then runs the health step.
    void stepAfter(double seconds) {
        clock->set(clock->now() + seconds);
        // Timers that came due, such as a restart, run before the step, so it judges the state
        // they leave; the second run carries out what the step itself queued.
        queue->runUntilIdle();
        helper->healthStep();
        queue->runUntilIdle();
    }
    // Urgent alerts said, as the event log holds them (the status record keeps only the latest).
    int said(const std::string& text) const {
        int n = 0;
        for (const auto& line : splitLines(readFile(Paths::events()).value_or("")))
            if (line.ends_with("[alert] " + text)) ++n;
        return n;
    }
    const ServiceRunner& runner(const std::string& id) const { return *helper->runners().at(id); }
};

}  // namespace

TEST_F(HealthStep, AServiceThatCannotStartAlertsOnceAfterTwoMinutesAndNotAgainWithinADay) {
    fake->failLaunches = "no such program";
    makeHelper({web()});
    ASSERT_EQ(runner("web").status.state, State::failed);
    stepAfter(0);
    stepAfter(119);
    EXPECT_EQ(said(downText), 0);
    stepAfter(1);
    EXPECT_EQ(said(downText), 1);
    // 143 steps of 600 s are 85,800 s, still short of a day; the step after them makes it 86,400 s
    // since the alert and brings the second one.
    for (int step = 0; step < 143; ++step) stepAfter(600);  // 23 h 50 min later it is still down
    EXPECT_EQ(said(downText), 1);
    stepAfter(600);  // a day after the alert
    EXPECT_EQ(said(downText), 2);
    EXPECT_FALSE(runner("web").status.memoryGB);
    EXPECT_FALSE(runner("web").status.cpuPercent);
}

TEST_F(HealthStep, AServiceThatComesBackAndFailsAgainAlertsAgainTwoMinutesLater) {
    fake->failLaunches = "no such program";
    makeHelper({web()});
    stepAfter(0);
    stepAfter(120);
    ASSERT_EQ(said(downText), 1);

    fake->failLaunches.clear();
    stepAfter(60);  // the restart timer starts it
    ASSERT_EQ(runner("web").status.state, State::starting);
    stepAfter(10);
    ASSERT_EQ(runner("web").status.state, State::running);

    fake->failLaunches = "no such program";
    fake->exit(runner("web").status.pid.value(), 1);
    queue->runUntilIdle();
    // This step is the first to see the service down again, so the two minutes count from here:
    // 119 s later is still quiet, 120 s later alerts, although the first alert is less than a day
    // old.
    stepAfter(10);  // the restart after the end fails
    ASSERT_EQ(runner("web").status.state, State::failed);
    stepAfter(119);
    EXPECT_EQ(said(downText), 1);
    stepAfter(1);
    EXPECT_EQ(said(downText), 2);
}

TEST_F(HealthStep, ADisabledServiceNeverAlerts) {
    fake->failLaunches = "no such program";
    makeHelper({web(false)});
    for (int step = 0; step < 10; ++step) stepAfter(60);
    for (const auto& event : helper->status().events) EXPECT_EQ(event.text.find(" is down"), std::string::npos);
}

TEST_F(HealthStep, LogsOfRemovedServicesAreRotatedPastTheCapAndNeverDeleted) {
    makeHelper({web()});
    struct Case {
        std::string name;
        std::size_t size;
        bool rotated;
    };
    // Rotation needs a name that starts with service- and ends in .log, and more than 3,000,000
    // bytes: the edge file at exactly that size stays, one byte more rotates, even with nothing
    // between the dash and the dot.
    const std::vector<Case> cases{
        {"service-gone.log", 3'500'000, true},
        {"service-small.log", 2'000'000, false},
        {"service-edge.log", 3'000'000, false},
        {"service-.log", 3'000'001, true},
        {"service-web.log", 3'000'001, true},  // through its runner
        {"other.log", 3'500'000, false},
        {"service-x.txt", 3'500'000, false},
    };
    for (const auto& c : cases) home.write("logs/" + c.name, std::string(c.size, 'x'));
    stepAfter(30);
    for (const auto& c : cases) {
        const std::string path = Paths::logs() + "/" + c.name;
        ASSERT_TRUE(fileExists(path)) << c.name;
        // The read limit lies above the largest file here, 3,500,000 bytes. A failed read gives
        // "?", whose size 1 matches neither 0 nor a size in the table.
        EXPECT_EQ(readFile(path, 4'000'000).value_or("?").size(), c.rotated ? 0 : c.size) << c.name;
        EXPECT_EQ(fileExists(path + ".1"), c.rotated) << c.name;
    }
}
