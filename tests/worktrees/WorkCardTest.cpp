/*
 * Checks one work card by itself: the texts it derives (title, age, recreate and resume commands),
 * its search, its JSON form, and its reasons for keeping a worktree. Two helpers build cards and
 * conversations in memory, and the tests then alter them field by field, so later expectations
 * rest on the changes before them. Ages are counted back from one fixed moment and are therefore
 * exact; the last test alone uses a real folder and the real clock, as it depends on a file's
 * modification time.
 */
#include "worktrees/WorkCard.hpp"

#include <gtest/gtest.h>

#include "TempHome.hpp"
#include "foundation/JsonCoding.hpp"
#include "worktrees/WorkCards.hpp"

using namespace tolvar;
using Conversation = WorkCard::Conversation;
using Kind = Conversation::Kind;

namespace {

// Fixed at 2025-06-15 15:06:40 UTC, so that an age gives the same text on every run.
const Date now = Date::fromSeconds(1'750'000'000);

WorkCard card() {
    WorkCard c;
    c.repo = "/src/shop";
    c.project = "shop";
    c.path = "/src/shop-login";
    c.branch = "login";
    c.head = "0123456789abcdef0123456789abcdef01234567";
    c.created = now - 86'400;
    c.saved = c.seen = now - 3'600;
    return c;
}

Conversation talk(Kind kind, std::string id, std::string title, Date lastActive) {
    Conversation c;
    c.kind = kind;
    c.id = std::move(id);
    c.title = std::move(title);
    c.lastActive = lastActive;
    return c;
}

}  // namespace

TEST(WorkCard, TimeAgoAtItsEdges) {
    // Ages round down within their unit: 3'599 s is 59 min, and 172'799 s is 47 h because hours
    // run up to 48 before days begin. Less than a minute, zero and a moment in the future all read
    // as 1 min.
    const std::vector<std::pair<double, std::string>> cases{
        {59, "1 min ago"},       {3'599, "59 min ago"}, {3'600, "1 h ago"}, {172'799, "47 h ago"},
        {172'800, "2 days ago"}, {-10, "1 min ago"},    {0, "1 min ago"},   {345'600, "4 days ago"},
    };
    for (const auto& [ago, text] : cases) EXPECT_EQ(timeAgo(now - ago, now), text) << ago;
}

TEST(WorkCard, TitleTakesThePRThenAConversationThenTheBranchThenTheFolder) {
    WorkCard c = card();
    // An empty PR title counts as none, so the choice goes on past the PR. The owned conversation
    // is passed over as well, which leaves the second one with its empty title.
    c.pr = WorkCard::PR{12, std::string(""), std::nullopt};
    Conversation owned = talk(Kind::claudeCode, "a", "owned", now);
    owned.ownedByApp = true;
    c.conversations = {owned, talk(Kind::claudeCode, "b", "", now)};
    EXPECT_EQ(c.title(), "") << "a shown conversation's empty title still wins";
    c.conversations = {owned};
    EXPECT_EQ(c.title(), "login");
    c.branch = "(detached)";
    EXPECT_EQ(c.title(), "shop-login");
    c.pr->title = "Add login";
    EXPECT_EQ(c.title(), "Add login");
}

TEST(WorkCard, SearchLooksAtItsTextsIgnoringCase) {
    WorkCard c = card();
    c.pr = WorkCard::PR{123, std::nullopt, std::string("https://github.com/o/r/pull/123")};
    c.files = {"src/Über.swift"};
    c.commits = {"Fix the checkout"};
    Conversation owned = talk(Kind::claudeCode, "x", "Secret plan", now);
    owned.ownedByApp = true;
    c.conversations = {owned};
    // '#12' finds PR 123, since the start of the number is enough, and 'secret' finds an owned
    // conversation although title() skips those. 'ÜBER' shows that case is ignored outside ASCII
    // too.
    for (const char* yes : {"", "#12", "#123", "LOGIN", "über", "ÜBER", "checkout", "secret", "0123456789AB", "shop"})
        EXPECT_TRUE(c.matches(yes)) << yes;
    // The PR's link is not searched. '/src/shop/' fails because the repo ends without that slash
    // and the path goes on with '-login'.
    for (const char* no : {"#124", "github.com/o", "/src/shop/"}) EXPECT_FALSE(c.matches(no)) << no;
}

TEST(WorkCard, QuietWindowFollowsTheAppSessions) {
    WorkCard c = card();
    // No app session at all does not count as all archived, so the long window of 24 h holds. It
    // drops to 1 h once both sessions below are archived.
    EXPECT_FALSE(c.allAppSessionsArchived());
    EXPECT_EQ(c.quietWindow(), 86'400);
    Conversation a = talk(Kind::claudeApp, "a", "A", now), b = talk(Kind::claudeApp, "b", "B", now);
    a.archived = true;
    c.conversations = {a, b};
    EXPECT_FALSE(c.allAppSessionsArchived());
    c.conversations[1].archived = true;
    EXPECT_TRUE(c.allAppSessionsArchived());
    EXPECT_EQ(c.quietWindow(), 3'600);
}

TEST(WorkCard, LiveReasons) {
    const KeepRules plain;
    struct Case {
        const char* what;
        std::vector<Conversation> conversations;
        double appHours;
        std::optional<std::string> reason;
    };
    // 900'000 s are 250 h, far outside the 48 h window, so the star alone can make this session
    // count. Being archived or gone cancels it.
    Conversation starred = talk(Kind::claudeApp, "s", "Star", now - 900'000);
    starred.starred = true;
    Conversation archivedStar = starred;
    archivedStar.archived = true;
    Conversation goneStar = starred;
    goneStar.gone = true;
    Conversation used = talk(Kind::claudeApp, "u", "Used", now - 900'000);
    // lastUsed overrides the older lastActive: 2 h lie inside a 3 h window but outside a 1 h one.
    used.lastUsed = now - 7'200;
    Conversation cursor = talk(Kind::agent, "c", "Opened in Cursor", now - 7'200);
    cursor.tool = "Cursor";
    Conversation codex = talk(Kind::agent, "x", "refactor", now - 7'200);
    // The Claude Code and agent rows pass 0 hours, and some still give a reason, so the app window
    // does not govern them. The Claude Code text counts in hours with 1 as the least: 1'800 s read
    // as 1 h, where timeAgo would say 30 min.
    const std::vector<Case> cases{
        {"starred", {starred}, 48, "its Claude app session \u201CStar\u201D is starred"},
        {"archived star", {archivedStar}, 48, std::nullopt},
        {"gone star", {goneStar}, 48, std::nullopt},
        {"used lately by lastUsed", {used}, 3, "its Claude app session \u201CUsed\u201D was used 2 h ago"},
        {"used outside the window", {used}, 1, std::nullopt},
        {"by lastActive",
         {talk(Kind::claudeApp, "l", "L", now - 600)},
         1,
         "its Claude app session \u201CL\u201D was used 10 min ago"},
        {"claude code 30 min ago",
         {talk(Kind::claudeCode, "cc", "t", now - 1'800)},
         0,
         "a Claude Code conversation in it was active 1 h ago"},
        {"claude code 25 h ago", {talk(Kind::claudeCode, "cc", "t", now - 90'000)}, 0, std::nullopt},
        {"opened in", {cursor}, 0, "it was open in Cursor 2 h ago"},
        {"agent without tool", {codex}, 0, "a AI agent session in it was active 2 h ago"},
    };
    for (const Case& k : cases) {
        WorkCard c = card();
        c.conversations = k.conversations;
        EXPECT_EQ(c.liveReason(now, k.appHours, plain), k.reason) << k.what;
    }
}

TEST(WorkCard, IdleDaysAreTakenOffTheAppSessionsAge) {
    // Used 4 days ago, with three idle days in between: 1 day old, inside a 48 h window, and the
    // text names the plain time.
    const Date lastUse = now - 4 * 86'400;
    ActiveDays days;
    // The record starts a day before the use and names no active day, so days since then count as
    // idle. Three of them off the plain 96 h leave 24 h; with the default rules the full 96 h
    // count and exceed the window of 48 h.
    days.first = ActiveDays::dayKey(lastUse - 86'400);
    KeepRules rules;
    rules.clock = days;
    WorkCard c = card();
    Conversation app = talk(Kind::claudeApp, "a", "Old", lastUse);
    c.conversations = {app};
    EXPECT_GT(rules.clock.idleDays(lastUse, now), 0);
    EXPECT_EQ(c.liveReason(now, 48, rules), "its Claude app session \u201COld\u201D was used 4 days ago");
    EXPECT_EQ(c.liveReason(now, 48, KeepRules{}), std::nullopt);
}

TEST(WorkCard, SideSessionsKeepItLive) {
    KeepRules rules;
    // Keyed by the parent's id. The parent itself was last active 250 h ago, so the child's use a
    // minute ago is what keeps the card live.
    rules.children["p"] = now - 60;
    WorkCard c = card();
    c.conversations = {talk(Kind::claudeApp, "p", "Parent", now - 900'000)};
    EXPECT_EQ(c.liveReason(now, 2, rules), "its Claude app session \u201CParent\u201D has side sessions still in use");
}

TEST(WorkCard, RecreateTextQuotesAndNeverCarriesAnOddHead) {
    WorkCard c = card();
    // The space forces quotes around the path, while repo and branch stay bare. The second command
    // covers a deleted branch by making it anew at the saved head, cut to 12 digits.
    c.path = "/src/my shop";
    EXPECT_EQ(c.recreateText(),
              "`git -C /src/shop worktree add '/src/my shop' login` (or `git -C /src/shop worktree add -b login "
              "'/src/my shop' 0123456789ab` if the branch is gone)");
    c.branch = "(detached)";
    EXPECT_EQ(c.recreateText(), "`git -C /src/shop worktree add --detach '/src/my shop' 0123456789ab`");
    // Text that is no hex hash must not reach a command meant for pasting, where a shell would run
    // the part in $(...). With a branch, the first command needs no head, so just the second one
    // is dropped.
    c.head = "$(touch x)";
    EXPECT_EQ(c.recreateText().find("touch"), std::string::npos);
    c.branch = "login";
    EXPECT_EQ(c.recreateText(), "`git -C /src/shop worktree add '/src/my shop' login`");
}

TEST(WorkCard, ResumeCommandsQuoteTheirIds) {
    WorkCard c = card();
    // Unquoted, the id would end the command at its semicolon and the shell would run the rest as
    // another one. A plain id such as abc gets no quotes.
    Conversation code = talk(Kind::claudeCode, "abc; rm -rf ~", "t", now);
    EXPECT_EQ(c.resumeCommand(code), "cd /src/shop-login && claude --resume 'abc; rm -rf ~'");
    code.id = "abc";
    code.configDir = "/home/ann/.claude-work";
    EXPECT_EQ(c.resumeCommand(code),
              "cd /src/shop-login && CLAUDE_CONFIG_DIR=/home/ann/.claude-work claude --resume abc");
    Conversation agent = talk(Kind::agent, "r", "t", now);
    EXPECT_EQ(c.resumeCommand(agent), std::nullopt);
    agent.resume = "codex resume r";
    EXPECT_EQ(c.resumeCommand(agent), "cd /src/shop-login && codex resume r");
    EXPECT_EQ(c.resumeCommand(talk(Kind::claudeApp, "a", "t", now)), std::nullopt);
}

TEST(WorkCard, LabelsOfTheKinds) {
    Conversation c = talk(Kind::agent, "a", "t", now);
    EXPECT_EQ(c.label(), "AI agent");
    c.tool = "Codex";
    EXPECT_EQ(c.label(), "Codex");
    EXPECT_EQ(talk(Kind::claudeApp, "a", "t", now).label(), "Claude app");
    EXPECT_EQ(talk(Kind::claudeCode, "a", "t", now).label(), "Claude Code");
}

TEST(WorkCard, JsonRoundTripsAndEveryRequiredKeyIsRequired) {
    WorkCard c = card();
    c.pr = WorkCard::PR{7, std::string("T"), std::nullopt};
    c.skipped = WorkCard::Skipped{"didn't remove it", "in use", now};
    Conversation app = talk(Kind::claudeApp, "a", "t", now);
    app.starred = true;
    c.conversations = {app};
    json j = c;
    EXPECT_FALSE(j.contains("mergeCommit"));
    EXPECT_EQ(decodeJSON<WorkCard>(j), c);
    for (const char* key : {"repo", "project", "path", "branch", "head", "commits", "files", "fileCount", "added",
                            "deleted", "conversations", "created", "saved", "seen"}) {
        json less = j;
        less.erase(key);
        EXPECT_EQ(decodeJSON<WorkCard>(less), std::nullopt) << key;
    }
    for (const char* key : {"archived", "ownedByApp", "stamp", "id", "kind", "title", "lastActive"}) {
        json less = j;
        less["conversations"][0].erase(key);
        EXPECT_EQ(decodeJSON<WorkCard>(less), std::nullopt) << key;
    }
    // An unknown kind makes decoding of the whole card fail, not just of its conversation. A PR
    // without its number does the same.
    json odd = j;
    odd["conversations"][0]["kind"] = "cursor";
    EXPECT_EQ(decodeJSON<WorkCard>(odd), std::nullopt);
    json noNumber = j;
    noNumber["pr"].erase("number");
    EXPECT_EQ(decodeJSON<WorkCard>(noNumber), std::nullopt);
}

TEST(WorkCard, KeepReasonFindsAFreshFileInsideTheQuietWindow) {
    test::TempDir dir;
    dir.write("src/main.c", "int main;");
    WorkCard c = card();
    c.path = dir.path();
    // Taken after the write, so at t + 7'200 the file is 2 h old or a moment more, which rounds
    // down to 2 h. The tests move the passed time forward instead of setting the file's time back.
    const Date t = Date::now();
    EXPECT_EQ(c.keepReason(t + 7'200, 0, KeepRules{}), "files in it changed 2 h ago");
    EXPECT_EQ(c.keepReason(t + 90'000, 0, KeepRules{}), std::nullopt);
    Conversation app = talk(Kind::claudeApp, "a", "t", t - 900'000);
    app.archived = true;
    c.conversations = {app};
    EXPECT_EQ(c.keepReason(t + 1'200, 0, KeepRules{}), "files in it changed 20 min ago");
    EXPECT_EQ(c.keepReason(t + 7'200, 0, KeepRules{}), std::nullopt) << "an hour's window once all are archived";
}
