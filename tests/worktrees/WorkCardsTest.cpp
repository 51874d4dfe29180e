/*
 * Builds work cards by hand and checks what the store does with them: reading and writing the JSON
 * list, rendering the Markdown log, noting skipped folders and choosing worktrees for automatic
 * removal. Times are fixed second counts passed in as arguments, so age limits can be tried to the
 * second without waiting. The log depends on the disk as well as on the cards, so the rendering
 * tests use real temporary folders and pin the time zone. Small helpers make a card or a
 * conversation with the least it needs, and the tests set further fields on top.
 */
#include "worktrees/WorkCards.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "LocalTime.hpp"
#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"

using namespace tolvar;
using Conversation = WorkCard::Conversation;
using Kind = Conversation::Kind;

namespace {

// Fields such as ownedByApp, archived, tool, app and resume keep their defaults here; a test sets
// them afterwards to pick how the log words the conversation.
Conversation talk(std::string id, Kind kind, std::string title, Date at) {
    Conversation c;
    c.id = std::move(id);
    c.kind = kind;
    c.title = std::move(title);
    c.lastActive = at;
    return c;
}

// Compared byte for byte with what workLog() renders, so a change of wording there has to be made
// here too. The blank line at the end belongs to the header, and an entry follows it directly with
// its ## heading.
const std::string header =
    "# Work log (kept by Tolvar)\n\n"
    "One entry for every coding worktree whose work was merged, newest first: what was built, its PR, the branch's "
    "commits and files, and the conversations that made it. Tolvar writes an entry before it removes a worktree, "
    "and keeps it after.\n\n"
    "**For AI agents:** to answer \"what did we build for X, and why\", search this file, then read the PR or the "
    "conversation it names. To work on one again, recreate its worktree with the command under it, never into a "
    "folder that exists.\n\n";

// The head is a full 40-character hash because the log must cut it to its first twelve, and the
// auto-removal test gives its worktree the same value so that the card counts as saved for that
// commit.
WorkCard card(const std::string& path, Date at) {
    WorkCard c;
    c.repo = "/src/shop";
    c.project = "shop";
    c.path = path;
    c.branch = "feat";
    c.head = "0123456789abcdef0123456789abcdef01234567";
    c.created = c.saved = c.seen = at;
    return c;
}

std::string slurp(const std::string& path) { return readFile(path).value_or("<missing>"); }

void touch(const std::string& path, Date when) {
    struct utimbuf times {
        static_cast<time_t>(when.seconds), static_cast<time_t>(when.seconds)
    };
    // ASSERT returns from this helper alone, so the calling test runs on after a failure here,
    // though it is still reported as failed.
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

}  // namespace

TEST(WorkCards, MissingListsReadAsEmpty) {
    for (const char* text : {"{}", R"({"cards":[]})", R"({"folders":[]})"}) {
        auto store = WorkCards::decode(text);
        ASSERT_TRUE(store) << text;
        EXPECT_TRUE(store->cards.empty());
        EXPECT_TRUE(store->folders.empty());
    }
    // A missing list is allowed, but a wrong shape is not: an array at the top, or an object where
    // the cards array belongs, makes the whole decode fail.
    EXPECT_EQ(WorkCards::decode("[]"), std::nullopt);
    EXPECT_EQ(WorkCards::decode(R"({"cards":{}})"), std::nullopt);
}

TEST(WorkCards, SavesBothFilesPrivatelyAndLoadsThemBack) {
    test::TempDir dir;
    WorkCards store;
    store.cards = {card("/src/shop-feat", Date::fromSeconds(1'750'000'000))};
    // The folder deep does not exist yet, so save() has to create it before it can write.
    const std::string file = dir / "deep/work-cards.json";
    ASSERT_TRUE(store.save(file));
    EXPECT_EQ(test::modeOf(file), 0600u);
    EXPECT_EQ(test::modeOf(dir / "deep/WORK-LOG.md"), 0600u);
    EXPECT_EQ(WorkCards::load(file), store);
    const std::string log = dir / "elsewhere.md";
    ASSERT_TRUE(store.save(file, log));
    EXPECT_EQ(slurp(log), store.workLog());
    // A file that does not exist loads as an empty store, the same answer as for an unreadable
    // one, so load() alone cannot tell the two apart.
    EXPECT_EQ(WorkCards::load(dir / "none.json"), WorkCards{});
}

TEST(WorkCards, OneDamagedCardMovesTheFileAsideInsteadOfEmptyingIt) {
    test::TempDir dir;
    const std::string file = dir / "work-cards.json";
    WorkCards store;
    store.cards = {card("/a", Date::fromSeconds(1'750'000'000)), card("/b", Date::fromSeconds(1'750'000'100))};
    ASSERT_TRUE(store.save(file));
    json j = json::parse(slurp(file));
    // The JSON stays well formed and the first card stays complete, so what fails here is the
    // decoding of one card and not the parsing.
    j["cards"][1].erase("fileCount");
    const std::string damaged = j.dump();
    dir.write("work-cards.json", damaged);
    EXPECT_EQ(WorkCards::load(file), WorkCards{}) << "a card missing one key spoils the whole file";
    WorkCards fresh;
    fresh.cards = {card("/c", Date::fromSeconds(1'750'000'200))};
    // Saving is what moves the damaged file away: the data on disk cannot be decoded, so it is
    // renamed before the new store takes its name. Without that step the intact card /a would be
    // lost with the damaged one.
    ASSERT_TRUE(fresh.save(file));
    EXPECT_EQ(slurp(file + ".unreadable"), damaged) << "the damaged file is kept aside, never written over";
    EXPECT_EQ(WorkCards::load(file), fresh);
    // A second damaged file does not replace the first copy.
    dir.write("work-cards.json", "not json");
    ASSERT_TRUE(fresh.save(file));
    EXPECT_EQ(slurp(file + ".unreadable"), damaged);
    EXPECT_EQ(slurp(file + ".unreadable.2"), "not json");
}

TEST(WorkCards, AnEmptyStoreRendersTheHeaderAlone) { EXPECT_EQ(WorkCards{}.workLog(), header); }

TEST(WorkCards, WorkLogEntry) {
    // The Cursor and Plain conversations were last active at 1'749'600'000, exactly midnight UTC
    // on 2025-06-11. In a zone west of UTC the log would say 2025-06-10.
    test::Zone zone("UTC0");
    test::TempDir dir;
    WorkCard c = card(dir.path(), Date::fromSeconds(1'750'000'000));
    c.pr = WorkCard::PR{12, std::string("Add login"), std::string("https://github.com/o/r/pull/12")};
    c.mergedAt = Date::fromSeconds(1'750'000'000);  // 2025-06-15
    c.mergeCommit = "fedcba9876543210fedcba9876543210fedcba98";
    // Eleven commits are one more than the log names, so the line ends in "and 1 more". The next
    // line puts a line break into the first one, which the log must turn into a space to keep the
    // list item on one line.
    for (int i = 1; i <= 11; ++i) c.commits.push_back("commit " + std::to_string(i));
    c.commits[0] = "two\nlines";
    c.files = {"a.c", "b.c"};
    c.fileCount = 13;
    c.added = 5;
    c.deleted = 2;
    c.skipped = WorkCard::Skipped{"didn't remove it", "in use", Date::fromSeconds(1'750'003'600)};
    Conversation code = talk("s1", Kind::claudeCode, "Build login", Date::fromSeconds(1'749'900'000));
    Conversation owned = talk("s2", Kind::claudeCode, "hidden", Date::fromSeconds(1'749'900'000));
    // A conversation owned by the app is left out of the log, so the title "hidden" has no line in
    // the expected text.
    owned.ownedByApp = true;
    Conversation app = talk("local_1", Kind::claudeApp, "App work", Date::fromSeconds(1'749'800'000));
    app.archived = true;
    app.summary = "Done:\nall good";
    Conversation codex = talk("r1", Kind::agent, "Refactor", Date::fromSeconds(1'749'700'000));
    codex.tool = "Codex";
    // The way back into a conversation is chosen by what is set: a resume command is printed after
    // a cd, an app alone gives "open the folder in", and with neither, as for Plain, the line ends
    // at the date.
    codex.resume = "codex resume r1";
    Conversation cursor = talk("c1", Kind::agent, "Opened in Cursor", Date::fromSeconds(1'749'600'000));
    cursor.tool = "Cursor";
    cursor.app = "Cursor";
    Conversation bare = talk("z", Kind::agent, "Plain", Date::fromSeconds(1'749'600'000));
    c.conversations = {code, owned, app, codex, cursor, bare};
    WorkCards store;
    store.cards = {c};
    const std::string expected =
        header + "## Add login\n\n" +
        "- shop, branch `feat`, PR #12 (https://github.com/o/r/pull/12), merged 2025-06-15\n"
        "- Folder: `" +
        dir.path() +
        "`\n"
        "- Tolvar didn't remove it (2025-06-15 16:06): in use\n"
        "- Last commit: `0123456789ab`, merge `fedcba987654`\n"
        "- Commits: two lines; commit 2; commit 3; commit 4; commit 5; commit 6; commit 7; commit 8; commit 9; "
        "commit 10; and 1 more\n"
        "- Files: 13 changed, +5 \u22122: a.c, b.c, \u2026\n"
        "- Claude Code \u201CBuild login\u201D, last active 2025-06-14: `cd " +
        dir.path() +
        " && claude --resume s1`\n"
        "- Claude app session \u201CApp work\u201D (local_1), last active 2025-06-13, archived; open it in the Claude "
        "app\n"
        "  - Last report: Done: all good\n"
        "- Codex \u201CRefactor\u201D, last active 2025-06-12: `cd " +
        dir.path() +
        " && codex resume r1`\n"
        "- Cursor \u201COpened in Cursor\u201D, last active 2025-06-11; open the folder in Cursor\n"
        "- AI agent \u201CPlain\u201D, last active 2025-06-11\n"
        "\n";
    EXPECT_EQ(store.workLog(), expected);
}

TEST(WorkCards, WorkLogCountsAndTheRecreateLine) {
    test::Zone zone("UTC0");
    test::TempDir dir;
    WorkCard c = card(dir / "feat", Date::fromSeconds(1'750'000'000));
    // The slash binds tighter than the plus, so the command is "mkdir " followed by the joined
    // path.
    ASSERT_EQ(test::sh("mkdir " + dir / "feat"), 0);
    for (int i = 1; i <= 10; ++i) c.commits.push_back("c" + std::to_string(i));
    c.fileCount = 12;
    c.files = {"x"};
    WorkCards store;
    store.cards = {c};
    std::string log = store.workLog();
    EXPECT_NE(log.find("- Commits: c1; c2; c3; c4; c5; c6; c7; c8; c9; c10\n"), std::string::npos) << log;
    EXPECT_NE(log.find("- Files: 12 changed, +0 \u22120: x\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("- Recreate: "), std::string::npos);
    // The card does not change between the two renderings. Only the folder goes, which shows that
    // workLog() looks at the disk when it is called.
    ASSERT_EQ(test::sh("rmdir " + dir / "feat"), 0);
    log = store.workLog();
    EXPECT_NE(log.find("- Recreate: " + c.recreateText() + "\n"), std::string::npos) << log;
    ASSERT_EQ(test::sh("mkdir " + dir / "feat"), 0);
    store.markRemoved({c.path}, "keeping its ignored files in the Trash", Date::fromSeconds(1'750'100'000));
    log = store.workLog();
    EXPECT_NE(log.find("- Folder: `" + c.path +
                       "`, removed by Tolvar keeping its ignored files in the Trash on "
                       "2025-06-16\n"),
              std::string::npos)
        << log;
    // The folder exists again here, yet the line is printed, because a card marked as removed gets
    // it whatever the disk says.
    EXPECT_NE(log.find("- Recreate: "), std::string::npos);
}

TEST(WorkCards, NoteSkippedKeepsItsFirstTime) {
    const Date now = Date::fromSeconds(1'750'000'000);
    WorkCards store;
    store.cards = {card("/a", now), card("/b", now), card("/gone", now)};
    store.cards[2].skipped = WorkCard::Skipped{"x", "y", now};
    Worktree a, b;
    a.path = "/a";
    b.path = "/b";
    // Folder /a is in both lists. Its note takes the reason "in use" from kept and not "busy" from
    // held.
    const std::vector<WorkCards::Left> held{{"/a", "busy"}}, kept{{"/a", "in use"}, {"/b", "locked"}};
    EXPECT_TRUE(store.noteSkipped(held, kept, {a, b}, now));
    EXPECT_EQ(store.cards[0].skipped, (WorkCard::Skipped{"left it as it is", "in use", now}));
    EXPECT_EQ(store.cards[1].skipped, (WorkCard::Skipped{"didn't remove it", "locked", now}));
    // The same reasons a minute later change nothing: the call answers false and the time of the
    // first note stays. The empty lists further down clear the notes of /a and /b, which counts as
    // a change again.
    EXPECT_FALSE(store.noteSkipped(held, kept, {a, b}, now + 60));
    EXPECT_EQ(store.cards[0].skipped->at, now);
    EXPECT_TRUE(store.noteSkipped({}, {}, {a, b}, now + 120));
    EXPECT_FALSE(store.cards[0].skipped);
    EXPECT_TRUE(store.cards[2].skipped) << "cards of folders not listed are left alone";
}

TEST(WorkCards, AutoRemovalCandidatesAndWhatBlocksThem) {
    const Date now = Date::fromSeconds(1'750'000'000);
    test::TempDir dir;
    Worktree t;
    t.path = dir / "gone-tree";
    t.merged = true;
    t.head = "0123456789abcdef0123456789abcdef01234567";
    t.created = now - 900'000;
    // One second short of an hour, so the worktree is not even a candidate and the list is empty.
    // At 3'600 seconds it becomes one, and from there on a reason to keep it is given in blocked.
    t.lastChange = now - 3'599;
    WorkCards store;
    EXPECT_TRUE(store.autoRemoval({t}, now, 2, KeepRules{}).empty());
    t.lastChange = now - 3'600;
    auto pairs = store.autoRemoval({t}, now, 2, KeepRules{});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].blocked, "no memory card saved yet");
    store.cards = {card(t.path, now)};
    pairs = store.autoRemoval({t}, now, 2, KeepRules{});
    EXPECT_EQ(pairs[0].blocked, "changed 1 h ago") << "the day-long window of a card without archived sessions";
    // 90'000 seconds are 25 hours, just past the day that held it back before.
    t.lastChange = now - 90'000;
    pairs = store.autoRemoval({t}, now, 2, KeepRules{});
    EXPECT_EQ(pairs[0].blocked, std::nullopt);
    // A card counts only for the commit it was saved at, so a new head puts the worktree back to
    // having no card.
    t.head = "ffff";
    EXPECT_EQ(store.autoRemoval({t}, now, 2, KeepRules{})[0].blocked, "no memory card saved yet");
}

TEST(WorkCards, RecentFileChangeSkipsBuildOutputAndStopsAtTheFirst) {
    test::TempDir dir;
    const Date now = Date::fromSeconds(1'750'000'000);
    for (const char* name : {"src/a.c", "node_modules/x/y.js", ".git/index", "build/out.o", ".cache/z"})
        touch(dir.write(name, "x"), now - 10);
    // Now the source file is 25 hours old while the four others are still 10 seconds old. An
    // answer of nothing within 3'600 seconds therefore proves that those four were passed over.
    touch(dir / "src/a.c", now - 90'000);
    EXPECT_EQ(WorkCards::recentFileChange(dir.path(), 3'600, now), std::nullopt);
    touch(dir / "src/a.c", now + 10);
    EXPECT_EQ(WorkCards::recentFileChange(dir.path(), 3'600, now), now + 10) << "a file in the future counts";
    EXPECT_EQ(WorkCards::recentFileChange(dir / "missing", 3'600, now), std::nullopt);
}

TEST(WorkCards, TheWorktreeHoldReasonSearchesItsFolderByDefault) {
    test::TempDir dir;
    const Date now = Date::fromSeconds(1'750'000'000);
    touch(dir.write("notes.txt", "x"), now - 300);
    Worktree w;
    w.path = dir.path();
    // The worktree's own times lie 25 hours back, outside the window of 3'600 seconds, so only a
    // search of the folder can find the file changed 300 seconds ago.
    w.created = w.lastChange = now - 90'000;
    EXPECT_EQ(w.holdReason(now, 3'600), "files in it changed 5 min ago");
}
