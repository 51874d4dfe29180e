/*
 * Checks the helper's own bookkeeping: when steps and the status file are due, what is published,
 * how many events stay, and how pauses and kept sessions are stored. Each test starts with a new
 * helper, gives it commands or moves the clock by hand, and then reads the status or the files
 * under Paths. Time passes only when a test changes clock or hands in a later time.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "HelperInProcess.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "foundation/AutoPause.hpp"
#include "foundation/Command.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "helper/Helper.hpp"

using namespace tolvar;

namespace {

// A helper with no queue (no timer, no watches) whose clock the test moves by hand, with no
// settings file: every setting as it comes.
class HelperUnit : public test::HelperInProcess {
protected:
    // The person's home too: the helper looks at coding sessions there.
    test::TempDir user;
    // Needs user declared above it, since members are built in that order and the folder must
    // exist first.
    test::ScopedEnv userHome{"HOME", user.path()};

    void SetUp() override { helper = newHelper(); }
};

}  // namespace

// isDue() also records the start when it answers true, so asking twice is not the same as asking
// once. Here the start is clock, 28.9 seconds is too early and 29.2 is enough; that becomes the
// new start, and clock + 30 is only 0.8 seconds after it.
TEST_F(HelperUnit, AStepIsDueOneSecondBeforeItsInterval) {
    EXPECT_TRUE(helper->isDue("health", 30, clock)) << "never run: due at once";
    EXPECT_FALSE(helper->isDue("health", 30, clock + 28.9));
    EXPECT_TRUE(helper->isDue("health", 30, clock + 29.2));
    EXPECT_FALSE(helper->isDue("health", 30, clock + 30)) << "counted from the last start";
}

TEST_F(HelperUnit, TheStatusFileIsDueAfter119SecondsOrWhenEssentialsChange) {
    helper->saveStatus();
    EXPECT_TRUE(fileExists(Paths::status()));
    EXPECT_FALSE(helper->statusSaveDue(clock + 118));
    EXPECT_TRUE(helper->statusSaveDue(clock + 119));
    helper->handle(Command::pause(5));  // the pause is one of the essentials
    // Saving takes in the pause and starts the wait anew, so a second later nothing is due.
    helper->saveStatus();
    EXPECT_FALSE(helper->statusSaveDue(clock + 1));
}

TEST_F(HelperUnit, PublishesOnlyRealChanges) {
    int published = 0;
    helper->publish = [&](const Status&, const Config&) { ++published; };
    helper->publishIfChanged();
    EXPECT_EQ(published, 1) << "the first call always publishes";
    clock += 5;
    helper->saveStatus();  // moves only the time stamp
    helper->publishIfChanged();
    EXPECT_EQ(published, 1);
    // The helper's configuration is compared as well as its status, and either one is enough to
    // publish.
    helper->handle(Command::keep("cli:abc"));  // a configuration change alone
    helper->publishIfChanged();
    EXPECT_EQ(published, 2);
    helper->logEvent(Event::Level::info, "something");
    helper->publishIfChanged();
    EXPECT_EQ(published, 3);
}

// With 61 events the first drops out of the status, leaving 2 to 61; the log file still has it.
TEST_F(HelperUnit, KeepsTheNewest60EventsNewestFirst) {
    for (int i = 1; i <= 61; ++i) helper->logEvent(Event::Level::info, "event " + std::to_string(i));
    ASSERT_EQ(helper->status().events.size(), 60u);
    EXPECT_EQ(helper->status().events.front().text, "event 61");
    EXPECT_EQ(helper->status().events.back().text, "event 2");
    std::string log = *readFile(Paths::events());
    EXPECT_NE(log.find("[info] event 1\n"), std::string::npos) << "the log file keeps every line";
}

TEST_F(HelperUnit, PauseLengthsAreClampedAndResumeWithoutPauseDoesNothing) {
    struct {
        std::int64_t asked;
        // Minutes are asked for and held between 1 and 1440: 0 and -4 become 60 seconds, 2 gives
        // 120, and 5000 becomes 86400.
        double seconds;
    } cases[] = {{0, 60}, {-4, 60}, {1, 60}, {2, 120}, {5000, 1440 * 60}};
    for (auto c : cases) {
        // Each round starts while the pause of the one before is still running. A new pause
        // replaces it and is counted from the clock, so 60 seconds after 60 is still 60.
        helper->handle(Command::pause(c.asked));
        ASSERT_TRUE(helper->status().pausedUntil) << c.asked;
        EXPECT_EQ(*helper->status().pausedUntil - clock, c.seconds) << c.asked;
        EXPECT_EQ(AutoPause::load(Paths::pausedUntil(), clock), helper->status().pausedUntil);
    }
    helper->handle(Command::plain(Command::Kind::resume));
    EXPECT_FALSE(helper->status().pausedUntil);
    size_t events = helper->status().events.size();
    helper->handle(Command::plain(Command::Kind::resume));
    EXPECT_EQ(helper->status().events.size(), events) << "no pause, nothing to say";
}

TEST_F(HelperUnit, KeepListsAnIdOnceAndUnkeepAlwaysSaves) {
    helper->handle(Command::keep("cli:a"));
    helper->handle(Command::keep("cli:b"));
    helper->handle(Command::keep("cli:a"));
    // Keeping "cli:a" again moved it behind "cli:b" instead of listing it twice.
    EXPECT_EQ(helper->config().agents.keep, (std::vector<std::string>{"cli:b", "cli:a"}));
    EXPECT_EQ(Config::load(Paths::config()).config.agents.keep, helper->config().agents.keep);
    ::unlink(Paths::config().c_str());
    // The file was deleted just before, so only a save by this command can bring it back.
    helper->handle(Command::unkeep("cli:zzz"));
    EXPECT_TRUE(fileExists(Paths::config())) << "saved even when nothing was listed";
}

TEST_F(HelperUnit, APauseThatIsOverOrTooFarAheadEndsOnTheNextTick) {
    // The pause lasts 300 seconds, so 301 is past its end. Two days back, the end lies 173100
    // seconds ahead, more than the 86400 of the longest pause, so it can't be a real one and is
    // ended too.
    for (double shift : {301.0, -2 * 86400.0}) {  // its end passed; the clock went back two days
        Date start = clock;
        helper->handle(Command::pause(5));
        ASSERT_TRUE(fileExists(Paths::pausedUntil()));
        clock = start + shift;
        helper->tick();
        EXPECT_FALSE(fileExists(Paths::pausedUntil())) << shift;
        EXPECT_FALSE(helper->status().pausedUntil) << shift;
        const auto& events = helper->status().events;
        EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const Event& e) {
            return e.text == "The pause is over: automatic actions are back on";
        }));
        clock = start;
    }
}
