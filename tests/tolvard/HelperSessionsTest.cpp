/*
 * Drives the helper's care of coding sessions on a clock the test moves: notice before archiving,
 * keeping, restoring, and the warning before Claude Code deletes conversations itself. Each test
 * calls start() first, since that makes the helper, then writes transcripts dated back from the
 * clock and runs a step, a command or a round of the disk watcher. The outcome is read from event
 * texts, the status and the files on disk. Settings changed later go through the saved
 * configuration file and a tick, or through a command.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "../sessions/SessionFixtures.hpp"
#include "HelperInProcess.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "disk/DiskWatcher.hpp"
#include "foundation/Command.hpp"
#include "foundation/Config.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "helper/Helper.hpp"
#include "sessions/ClaudeCleanup.hpp"
#include "sessions/Sessions.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

constexpr double day = 86400;

// A helper with no queue whose clock the test moves, in a fixture home for Tolvar and one for
// the person, whose coding sessions it looks at.
class HelperSessions : public HelperInProcess {
protected:
    SessionHome user;
    // Members are built in the order they are declared, so user must stay above this line: its
    // folder has to exist before HOME can point to it.
    ScopedEnv userHome{"HOME", user.dir.path()};
    // These three variables can lead to configuration folders outside HOME; they get no value
    // here, so one set in the shell that runs the tests plays no part.
    ScopedEnv xdg{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv codex{"CODEX_HOME", std::nullopt};
    ScopedEnv claude{"CLAUDE_CONFIG_DIR", std::nullopt};

    // Settings are put in config before make(), which builds the helper from them. The 48 hours
    // are the "2 days" named in the archive event.
    void start(double archiveAfterHours = 48, bool archive = true) {
        config = Config{};  // every setting as it comes
        config.agents.archiveSessions = archive;
        config.agents.archiveAfterHours = archiveAfterHours;
        make();
    }

    // A look at the disk, which hands the sessions it found to the check of Claude's clean-up.
    void diskRound() {
        // The variable is set until this method returns, which covers the wiring, the tick and the
        // wait. runUntilIdle() lets the watcher finish, so the status can be checked straight
        // afterwards.
        ScopedEnv delay("TOLVAR_DISK_DELAY", "0");
        helper->wireDisk();
        helper->tick();
        helper->disk().runUntilIdle();
    }

    // Compares the whole text, so a changed number or word fails; count() below compares only the
    // beginning and tells how often something was said.
    bool said(const std::string& text) const {
        const auto& events = helper->status().events;
        return std::any_of(events.begin(), events.end(), [&](const Event& e) { return e.text == text; });
    }
    long count(const std::string& start) const {
        const auto& events = helper->status().events;
        return std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.text.starts_with(start); });
    }
    // The age is taken from the clock at the time of the call, so moving the clock on later makes
    // the session older. Its one user line, "work on " and the id, becomes the title.
    std::string transcript(const std::string& id, double ageSeconds) {
        return user.transcript("-work-shop", id, {userLine("work on " + id)}, clock - ageSeconds);
    }
};

const std::string noticeEnd = ". To keep any of them: Tolvar's menu \u2192 Tidying soon.";

}  // namespace

TEST_F(HelperSessions, ASessionIsArchivedOnlyAFullDayAfterItsNotice) {
    start();
    auto path = transcript("old", 10 * day);
    Date announced = clock;
    helper->step(steps::archive);
    EXPECT_TRUE(
        said("Tidying soon, tomorrow at the earliest: 1 Claude Code session (archived, restorable)" + noticeEnd));
    EXPECT_TRUE(fileExists(path)) << "already overdue, yet announced first";
    ASSERT_TRUE(helper->status().tidySoon);
    ASSERT_EQ(helper->status().tidySoon->size(), 1u);
    EXPECT_EQ(helper->status().tidySoon->at(0).id, "session:cli:old");
    EXPECT_EQ(helper->status().tidySoon->at(0).title, "work on old");
    // With a 48-hour limit this session has been overdue for eight days, but the due time shown is
    // still the notice plus a day.
    EXPECT_EQ(helper->status().tidySoon->at(0).due, announced + day) << "never shown due before the day has passed";
    EXPECT_EQ(TidySoon::load(Paths::tidySoon()).warned.count("session:cli:old"), 1u);

    // 86399 seconds after the notice the file must stay; at 86400, below, it goes, so the full day
    // itself is enough.
    clock = announced + day - 1;
    helper->step(steps::archive);
    EXPECT_TRUE(fileExists(path)) << "less than a day after the notice";
    EXPECT_EQ(count("Tidying soon"), 1) << "announced once";

    clock = announced + day;
    helper->step(steps::archive);
    EXPECT_FALSE(fileExists(path));
    EXPECT_TRUE(
        said("Archived 1 Claude Code session unused for 2 days you used the computer (listed as tidying soon "
             "first); each can be restored"));
    EXPECT_EQ(helper->status().lastArchive, clock);
    // With nothing left to announce the list is absent, not empty, and the id is gone from the
    // saved notices too.
    EXPECT_FALSE(helper->status().tidySoon);
    EXPECT_EQ(TidySoon::load(Paths::tidySoon()).warned.count("session:cli:old"), 0u);
    auto rows = Sessions::manifest(SessionRoots::standard());
    ASSERT_EQ(rows.size(), 1u);
    // The manifest holds the session's own id; the "session:" in front belongs to the tidying list
    // only.
    EXPECT_EQ(rows[0].session.id, "cli:old");
}

TEST_F(HelperSessions, TheNoticeSurvivesARestartOfTheHelper) {
    start();
    auto path = transcript("old", 10 * day);
    Date announced = clock;
    helper->step(steps::archive);
    clock = announced + day;
    // The new helper has nothing in memory from the old one, so it can only know the time of the
    // notice from the saved file. Without that it would announce the session again and leave it in
    // place for another day.
    helper = newHelper();
    helper->step(steps::archive);
    EXPECT_FALSE(fileExists(path));
    EXPECT_EQ(count("Tidying soon"), 0) << "not announced again";
}

TEST_F(HelperSessions, NothingIsArchivedOrListedWhilePausedOrAway) {
    start();
    auto path = transcript("old", 10 * day);
    Date announced = clock;
    helper->step(steps::archive);
    ASSERT_TRUE(helper->status().tidySoon);

    // Two days after the notice the session could go, so only the pause, given in minutes, holds
    // it back.
    clock = announced + 2 * day;
    helper->handle(Command::pause(60));
    helper->step(steps::archive);
    EXPECT_TRUE(fileExists(path)) << "paused";
    EXPECT_FALSE(helper->status().tidySoon);
    // The first step set this time although it only announced; the paused step leaves it alone.
    EXPECT_EQ(helper->status().lastArchive, announced) << "only a step allowed to archive counts";

    clock = announced + 3 * day;  // the pause is over; away mode ended yesterday
    Config config = helper->config();
    // The change is saved to the configuration file, and the tick below makes the helper take it
    // up. Away mode then ended two days after the notice, one day before the present clock.
    config.agents.awayUntil = (clock - day).seconds;
    ASSERT_TRUE(config.save(Paths::config()).ok());
    helper->tick();
    helper->step(steps::archive);
    EXPECT_TRUE(fileExists(path)) << "within two days after away mode";
    EXPECT_FALSE(helper->status().tidySoon);
    EXPECT_EQ(TidySoon::load(Paths::tidySoon()).warned.count("session:cli:old"), 1u) << "the notice stays";

    // This is two days and one second after the end of away mode. The first notice still counts,
    // so the session goes in this very step without a new one.
    clock = clock + day + 1;
    helper->step(steps::archive);
    EXPECT_FALSE(fileExists(path)) << "two days after away mode";
}

TEST_F(HelperSessions, KeptSessionsAndAppSessionsAreNeverAnnounced) {
    start(48);
    transcript("kept", 10 * day);
    user.appSession("local_a.json", R"({"sessionId":"a","title":"App","lastActivityAt":1000})");
    // Keep takes the id as the manifest writes it, without "session:". The app session needs no
    // such mark: archiving one is refused even when asked for, as a later test shows.
    helper->handle(Command::keep("cli:kept"));
    helper->step(steps::archive);
    EXPECT_EQ(count("Tidying soon"), 0);
    EXPECT_FALSE(helper->status().tidySoon);
}

TEST_F(HelperSessions, SoonAndDueItemsAreNamedAndTurningArchivingOffDropsThem) {
    start(72);
    // With a limit of 72 hours this one is seven days over, and the next, at 48 hours, has 24 to
    // go. Both fall within the coming day, so one notice counts them together.
    transcript("due", 10 * day);
    transcript("soon", 2 * day);  // due in a day of use
    helper->step(steps::archive);
    EXPECT_TRUE(
        said("Tidying soon, tomorrow at the earliest: 2 Claude Code sessions (archived, restorable)" + noticeEnd));
    ASSERT_TRUE(helper->status().tidySoon);
    EXPECT_EQ(helper->status().tidySoon->size(), 2u);

    Config config = helper->config();
    config.agents.archiveSessions = false;
    ASSERT_TRUE(config.save(Paths::config()).ok());
    clock = clock + 10;
    // The tick alone drops the list once the setting is off; no archive step is needed.
    helper->tick();
    EXPECT_FALSE(helper->status().tidySoon);
}

TEST_F(HelperSessions, WorktreeRoundsUseTheSameNotice) {
    start();
    using Kind = TidySoon::Item::Kind;
    std::vector<TidySoon::Item> items{TidySoon::Item{"worktree:/w/a", Kind::worktree, "a", "/w/a", clock},
                                      TidySoon::Item{"worktree:/w/b", Kind::worktree, "b", "/w/b", clock}};
    // The round returns the ids that may be removed now. The first call returns none although both
    // items are already due, because it is the one that announces them.
    EXPECT_TRUE(helper->tidySoonRound(Kind::worktree, items).empty());
    EXPECT_TRUE(
        said("Tidying soon, tomorrow at the earliest: 2 merged worktrees (removed; branch and conversation kept, "
             "WORK-LOG.md has the command that brings it back)" +
             noticeEnd));
    clock = clock + day;
    // The same items a day later are all cleared for removal.
    EXPECT_EQ(helper->tidySoonRound(Kind::worktree, items), (std::set<std::string>{"worktree:/w/a", "worktree:/w/b"}));
    helper->handle(Command::away(3));
    EXPECT_FALSE(helper->status().tidySoon) << "away clears what was announced";
}

TEST_F(HelperSessions, WarnsOnceADayBeforeClaudeDeletesConversations) {
    // Archiving is off, which is why the warning ends by offering to turn it on.
    start(48, false);
    user.dir.write(".claude/settings.json", R"({"cleanupPeriodDays": 10, "desktopSessionCleanupPeriodDays": 20})");
    // Against the 10-day period this one has three days left and the next one two, both within the
    // five days of the warning; "new" has nine and isn't counted. The desktop period of 20 is not
    // the one reported.
    transcript("old", 7 * day);
    transcript("older", 8 * day);
    transcript("new", 1 * day);
    const std::string warning =
        "Claude Code deletes conversations older than 10 days, for good, the next time it starts: 2 of yours will go "
        "within 5 days (oldest: \u201Cwork on older\u201D). To keep them: a larger cleanupPeriodDays in "
        "~/.claude/settings.json keeps conversations longer, and config.json: agents.archiveSessions set to true has "
        "Tolvar archive them (restorable).";

    diskRound();
    EXPECT_TRUE(said(warning));
    ASSERT_TRUE(helper->status().claudeAtRisk);
    EXPECT_EQ(helper->status().claudeAtRisk->size(), 2u);
    // The oldest comes first, and it is also the one the warning names.
    EXPECT_EQ(helper->status().claudeAtRisk->at(0).id, "cli:older");
    EXPECT_EQ(helper->status().claudePeriodDays, 10);

    helper->checkClaudeCleanup(Sessions::scan(SessionRoots::standard()));
    // 1439 minutes after the warning is one short of a day; the 60 seconds added below complete it
    // and the warning comes again. Both conversations are still under 10 days old by then.
    clock = clock + 1439 * 60;
    helper->checkClaudeCleanup(Sessions::scan(SessionRoots::standard()));
    EXPECT_EQ(count("Claude Code deletes"), 1) << "once a day";
    clock = clock + 60;
    helper->checkClaudeCleanup(Sessions::scan(SessionRoots::standard()));
    EXPECT_EQ(count("Claude Code deletes"), 2);

    // Nothing at risk forgets the warning: the next risk is told at once.
    helper->checkClaudeCleanup({});
    EXPECT_FALSE(helper->status().claudeAtRisk);
    // The clock has not moved since the second warning, so only the empty check in between lets
    // this third one through.
    helper->checkClaudeCleanup(Sessions::scan(SessionRoots::standard()));
    EXPECT_EQ(count("Claude Code deletes"), 3);
}

TEST_F(HelperSessions, TheShortestPeriodOfAnyConfigurationFolderIsNamed) {
    start(48, false);
    user.dir.write(".claude-work/settings.json", R"({"cleanupPeriodDays": 10})");
    user.dir.write(".claude-work/projects/p/w.jsonl", userLine("work account") + "\n");
    // Writing the file gave it the present time, so its age is set afterwards. At six days it has
    // four left of ten, close enough to be warned about.
    setModified(user.dir / ".claude-work/projects/p/w.jsonl", clock - 6 * day);
    diskRound();
    EXPECT_EQ(helper->status().claudePeriodDays, 10);
    EXPECT_EQ(count("Claude Code deletes conversations older than 10 days"), 1);
}

TEST_F(HelperSessions, RestoreMarksTheSessionKeepAndFailuresAreSaid) {
    start(48, false);
    transcript("s1", day);
    // Asked for by hand, archiving needs neither the setting, which is off here, nor a notice, and
    // takes a session only a day old.
    helper->handle(Command::archive("cli:s1"));
    EXPECT_TRUE(said("Archived session \"work on s1\""));
    helper->handle(Command::restore("cli:s1"));
    EXPECT_TRUE(said("Restored session cli:s1; it's marked keep"));
    EXPECT_EQ(Config::load(Paths::config()).config.agents.keep, std::vector<std::string>{"cli:s1"});
    // The session is already back in place, so there is no longer an archived one to find.
    helper->handle(Command::restore("cli:s1"));
    EXPECT_TRUE(said("Couldn't restore cli:s1: notFound"));
    helper->handle(Command::archive("app:x"));
    EXPECT_TRUE(said("Couldn't archive app:x: notArchivable"));
}

TEST_F(HelperSessions, KeepingConversationsLongerSetsEveryFolder) {
    start(48, false);
    user.dir.write(".claude/settings.json", R"({"cleanupPeriodDays": 10, "model": "opus"})");
    // The file is there only to create the projects folder: .claude-work counts as a configuration
    // folder by that, with no settings.json yet. The request then creates one with 365 in it.
    user.dir.write(".claude-work/projects/.keep", "");
    helper->handle(Command::plain(Command::Kind::claudeKeepLonger));
    EXPECT_TRUE(
        said("Claude Code now keeps conversations for 365 days (cleanupPeriodDays in settings.json of "
             "~/.claude, ~/.claude-work, set when asked from Tolvar)"));
    EXPECT_EQ(helper->status().claudePeriodDays, 365);
    EXPECT_EQ(ClaudeCleanup::periodDays(user.dir / ".claude-work/settings.json").code, 365);

    // An array is valid JSON but has no place for a key, so the file is refused and named in the
    // message.
    user.dir.write(".claude-work/settings.json", "[]");
    helper->handle(Command::plain(Command::Kind::claudeKeepLonger));
    EXPECT_TRUE(said("Couldn't set Claude Code's cleanupPeriodDays in ~/.claude-work/settings.json: not plain JSON"));
}
