/*
 * Runs the helper in-process through single readings, with the clock, system figures and process
 * table set by the test, and checks what it reports in memory, in the status file, in the event
 * log and in the settings file. The fixture makes a helper when h() is first called, so whatever a
 * test writes to the settings beforehand is what that helper starts on. Tests that need a new
 * start reset the helper and let the next h() make another. Time passes when a test calls advance
 * or sets the clock, and a reading happens on tick, refresh or a change of memory pressure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "HelperInProcess.hpp"
#include "LocalTime.hpp"
#include "TempHome.hpp"
#include "foundation/Command.hpp"
#include "foundation/Config.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "helper/Helper.hpp"

using namespace tolvar;

namespace {

// Pids far above any the machine hands out in practice; nothing here acts on them anyway.
constexpr pid_t serverPid = 4'190'001;
constexpr pid_t jobPid = 4'190'002;
constexpr pid_t editorPid = 4'190'003;

// A helper without a queue whose time, system figures and process table the test writes.
class ReadingRound : public test::HelperInProcess {
protected:
    // One 0.5 GB process is there from the start, so a scan that ran has something to put in
    // topMemory; the test of failing steps relies on finding it first there.
    void SetUp() override { processes->add(editorPid, test::proc("editor", 0.5)); }

    // Made on first use over the settings file as the test wrote it (none: every setting as it comes).
    void make() override { helper = newHelper(); }

    // Searches the events held in memory, not the log file. The size of the result tells how often
    // something was said, which the once-only checks count.
    std::vector<std::string> eventsWith(const std::string& part) {
        std::vector<std::string> found;
        for (const auto& e : h().status().events)
            if (e.text.find(part) != std::string::npos) found.push_back(e.text);
        return found;
    }

    double idleSecondsOf(pid_t pid) {
        for (const auto& row : h().status().idleBig)
            if (row.program.pid == pid) return row.idleSeconds;
        // Recorded without stopping the test. The -1 returned next equals none of the idle times
        // the tests expect, so the caller's comparison fails as well.
        ADD_FAILURE() << "no idle row for " << pid;
        return -1;
    }
};

}  // namespace

TEST_F(ReadingRound, AStepThatThrowsIsLoggedWithItsKeyAndTheTickGoesOn) {
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        std::string event;
        // Looks at the step that was not broken: with the system reader failing the scan must
        // still find the editor, and with the process table failing the 16 GB total must still
        // arrive while topMemory stays empty.
        std::function<bool(const Status&)> restRan;
    } cases[] = {
        {"system reader", [this] { system->failing = true; }, "The step \"stats\" failed: the system reader broke",
         [](const Status& s) { return !s.topMemory.empty() && s.topMemory.front().name == "editor"; }},
        {"process table", [this] { processes->failing = true; }, "The step \"scan\" failed: the process table broke",
         [](const Status& s) { return s.system.memoryTotalGB == 16 && s.topMemory.empty(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Helper and status file both go before each case, so the events counted and the file
        // loaded below can only come from this case's single tick.
        helper.reset();
        ::unlink(Paths::status().c_str());
        system->failing = processes->failing = false;
        c.breakIt();

        h().tick();
        EXPECT_EQ(eventsWith(c.event).size(), 1u);
        EXPECT_TRUE(c.restRan(h().status()));
        EXPECT_EQ(h().ticks(), 1);
        auto written = Status::load(Paths::status());
        ASSERT_TRUE(written) << "the tick still wrote a readable status file";
        EXPECT_EQ(written->events.front().text, h().status().events.front().text);
        // The test does not clear the log between cases, but each case looks for the text of its
        // own step, so a line from the case before cannot match.
        EXPECT_NE(readFile(Paths::events())->find("[warning] " + c.event), std::string::npos);
    }
}

TEST_F(ReadingRound, TheFreezeRiskIsRecorded) {
    struct Case {
        MemoryPressure pressure;
        FreezeRisk risk;
    } cases[] = {{MemoryPressure::critical, FreezeRisk::high},
                 {MemoryPressure::warning, FreezeRisk::early},
                 {MemoryPressure::normal, FreezeRisk::none}};
    // One helper goes through all three levels from worst to normal, so the last case also shows
    // that a high risk falls back to none.
    for (auto c : cases) {
        system->pressure = c.pressure;
        h().handle(Command::plain(Command::Kind::refresh));
        EXPECT_EQ(h().status().freezeRisk, c.risk) << static_cast<int>(c.pressure);
        h().saveStatus();
        EXPECT_EQ(Status::load(Paths::status())->freezeRisk, c.risk);
        advance(60);
    }
}

TEST_F(ReadingRound, DiskAlertsSayWhatTolvarCanClear) {
    const std::string suggestion =
        " Tolvar can clear rebuildable caches, like build caches and package downloads; they rebuild when needed. "
        "To have it do this on its own: config.json: care.cleanCachesBelowGB set to the free GB below which it "
        "clears caches.";
    // Each amount picks its own wording: 2 and 5 are written with one decimal and a warning about
    // what may fail, 20 without a decimal and without a warning. The suggestion follows in all
    // three.
    struct Case {
        double freeGB;
        std::string alert;
    } cases[] = {
        {2,
         "Only 2.0 GB free on disk. Databases, Docker, builds and swap fail when it runs out, and the computer may "
         "freeze." +
             suggestion},
        {5, "Only 5.0 GB free on disk. The system needs room for swap; the computer may freeze." + suggestion},
        {20, "20 GB free on disk." + suggestion},
    };
    for (const auto& c : cases) {
        helper.reset();  // a fresh gate
        system->realFreeGB = c.freeGB;
        h().tick();
        EXPECT_EQ(eventsWith("free on disk").size(), 1u) << c.freeGB;
        EXPECT_EQ(eventsWith("free on disk").front(), c.alert);
    }
}

TEST_F(ReadingRound, IdleServersShowHowLongTheyHaveSatIdleAndArePointedOutOnce) {
    processes->add(serverPid, test::proc("llama-server", 5));
    processes->add(jobPid, test::proc("bigjob", 6));
    const std::string pointedOut = "llama-server, a local AI server, has been idle for 2 hours and holds 5.0 GB.";

    h().tick();
    // The first sight of the server starts its idle spell at 0. Later readings add the time
    // passed: 60 after a minute, then 60 + 7200 = 7260, which the event gives as 2 hours.
    EXPECT_EQ(idleSecondsOf(serverPid), 0);
    advance(60);
    h().tick();
    EXPECT_EQ(idleSecondsOf(serverPid), 60);
    EXPECT_EQ(idleSecondsOf(jobPid), 0) << "only local AI servers are tracked";

    advance(7200);
    h().tick();
    EXPECT_EQ(idleSecondsOf(serverPid), 7260);
    EXPECT_EQ(eventsWith(pointedOut).size(), 1u);
    advance(60);
    h().tick();
    EXPECT_EQ(eventsWith(pointedOut).size(), 1u) << "once per idle spell";

    // Busy for one reading: a new spell starts, and is pointed out again once it is long.
    processes->table[serverPid].cpuTicks += test::FakeTable::ticksFor(50, 60);
    // The added processor time shows in the reading after this minute and puts the idle time back
    // to 0. The two readings after it reach 60 and 7260 again, and since the first event is still
    // listed, the text is then found twice.
    advance(60);
    h().tick();
    EXPECT_EQ(idleSecondsOf(serverPid), 0);
    advance(60);
    h().tick();
    advance(7200);
    h().tick();
    EXPECT_EQ(eventsWith(pointedOut).size(), 2u);
}

TEST_F(ReadingRound, HugeIntervalSettingsNeverStopTheReadings) {
    // Every setting that is a length of time or a moment, per section.
    const std::map<std::string, std::vector<std::string>> times = {
        {"alerts", {"everyMinutes", "cpuMinutes", "warnBeforeStopMinutes"}},
        {"calm", {"afterMinutes"}},
        {"freeze", {"calmSeconds", "hangSeconds", "idleServerMinutes", "idleDeviceMinutes"}},
        {"devices", {"idleMinutes"}},
        {"agents", {"idleHours", "archiveAfterHours", "awayUntil"}},
        {"tidy", {"appSessionHours", "idleFlutterHours"}},
        {"stale", {"sessionHours", "appHours", "windowHours"}},
        {"docker", {"suggestQuitHours"}},
    };
    // 1e308 is still a finite double that JSON can hold, but turning it from minutes into seconds
    // overflows to infinity. The negative value tries the same at the other end.
    for (double huge : {1e308, -1e308}) {
        SCOPED_TRACE(huge);
        nlohmann::json file = {{"setup", {{"done", true}}}};
        for (const auto& [section, keys] : times)
            for (const auto& key : keys) file[section][key] = huge;
        // These settings map an id to a moment, so the huge number sits one level deeper than in
        // the table above.
        file["agents"]["keepUntil"] = {{"abc", huge}};
        file["tidy"]["keepUntil"] = {{"x", huge}};
        ASSERT_TRUE(writeFileAtomically(Paths::config(), file.dump()));
        helper.reset();
        // Loading keeps the number exactly, so any limit has to be applied where the setting is
        // used. This also proves that the helper started on the file just written.
        ASSERT_EQ(h().config().freeze.calmSeconds, huge) << "the file keeps what the user wrote";
        processes->add(serverPid, test::proc("llama-server", 5));
        system->realFreeGB = 20;

        Date start = clock;
        h().tick();
        EXPECT_GE(h().status().readingEverySeconds, 10);
        EXPECT_LE(h().status().readingEverySeconds, 600);
        // Each step is as long as the longest interval accepted above, and four of them make the
        // 2400 seconds expected of the last record.
        for (int i = 0; i < 4; ++i) {
            advance(600);
            h().tick();
        }
        auto written = Status::load(Paths::status());
        ASSERT_TRUE(written) << "status.json stays readable";
        EXPECT_EQ(written->updated, start + 2400) << "the last tick read and wrote";
        EXPECT_EQ(written->idleBig.size(), 1u);

        // A day of away asked with a huge number is held to a year at most.
        h().handle(Command::away(1'000'000'000'000));
        EXPECT_LE(h().config().agents.awayUntil, clock.seconds + 365 * 86400.0);
        EXPECT_EQ(Config::load(Paths::config()).config, h().config());
        h().saveStatus();
        EXPECT_TRUE(Status::load(Paths::status()));
        // The second pass starts from the same moment as the first. The process table keeps its
        // own time, which has to be set back along with the clock.
        clock = start;
        processes->wall = clock;
    }
}

TEST_F(ReadingRound, AwayNeverEndsAfterTheLastWritableDate) {
    // Fixes the time zone, so the day named in the event is the same on every machine.
    test::Zone utc("UTC0");
    clock = *parseISODate("9999-12-01T00:00:00Z");
    // A year from 1 December 9999 would end in the year 10000, past what a four-digit year can
    // write, so the end is held to Date::latest(), which the event shows as 31 Dec.
    h().handle(Command::away(365));
    EXPECT_EQ(h().config().agents.awayUntil, Date::latest().seconds);
    EXPECT_EQ(Config::load(Paths::config()).config.agents.awayUntil, Date::latest().seconds);
    EXPECT_EQ(eventsWith("Away mode until 31 Dec").size(), 1u);
    h().saveStatus();
    EXPECT_TRUE(Status::load(Paths::status()));
}

TEST_F(ReadingRound, AMemoryPressureEventWakesTheHelperOnlyWhenTheLevelChanged) {
    h().tick();
    advance(3);
    h().checkPressure();  // the level the events are compared with
    const auto ticks = h().ticks();
    // Fired with the level as it was: no tick of its own.
    h().checkPressure();
    EXPECT_EQ(h().ticks(), ticks);

    system->pressure = MemoryPressure::warning;
    h().checkPressure();
    EXPECT_EQ(h().ticks(), ticks + 1);
    EXPECT_EQ(h().status().readingEverySeconds, 10);
    // Back to normal within 5 s of that wake: seen, but no second tick so soon.
    advance(2);
    system->pressure = MemoryPressure::normal;
    h().checkPressure();
    EXPECT_EQ(h().ticks(), ticks + 1);
    // Still normal: nothing new.
    advance(6);
    // Eight seconds after the wake the 5 s limit no longer holds a tick back. That none comes
    // shows the return to normal was remembered as the level to compare with, even though it
    // caused no tick.
    h().checkPressure();
    EXPECT_EQ(h().ticks(), ticks + 1);
    system->pressure = MemoryPressure::critical;
    h().checkPressure();
    EXPECT_EQ(h().ticks(), ticks + 2);
}
