/*
 * Checks how a folder card describes itself in words and how a list of cards becomes the Markdown
 * record of other work. The tests build cards in memory from fixed times and literal paths, change
 * the fields in question and compare the answers with exact text. The same card type is also taken
 * through JSON, alone and inside the store that holds it, since a card that fails to decode makes
 * the whole store fail.
 */
#include "worktrees/FolderCard.hpp"

#include <gtest/gtest.h>

#include "LocalTime.hpp"
#include "foundation/JsonCoding.hpp"
#include "worktrees/WorkCards.hpp"

using namespace tolvar;
using Conversation = WorkCard::Conversation;
using Kind = Conversation::Kind;

namespace {

Conversation talk(std::string id, Kind kind, std::string title, Date at) {
    Conversation c;
    c.id = std::move(id);
    c.kind = kind;
    c.title = std::move(title);
    c.lastActive = at;
    return c;
}

// All three times start out equal, so a card covers a single day until a test moves one of them.
FolderCard folder(std::string path) {
    FolderCard f;
    f.path = std::move(path);
    f.firstActive = f.lastActive = f.seen = Date::fromSeconds(1'750'000'000);
    return f;
}

}  // namespace

TEST(FolderCard, Places) {
    struct Case {
        std::optional<VCS> vcs;
        bool isGit;
        std::optional<std::string> branch;
        const char* place;
    };
    // Either mark of git is enough: vcs set to git, or isGit with no vcs. With neither, the place
    // is "folder" even though a branch is given. In git, a branch that is absent, empty or "HEAD"
    // counts as detached.
    const std::vector<Case> cases{
        {std::nullopt, false, "main", "folder"},
        {VCS::git, false, std::nullopt, "detached checkout"},
        {std::nullopt, true, "", "detached checkout"},
        {VCS::git, true, "HEAD", "detached checkout"},
        {VCS::git, true, "main", "main checkout"},
        {VCS::git, true, "default", "default checkout"},
        {VCS::git, true, "fix-login", "branch fix-login"},
        {VCS::hg, false, std::nullopt, "Mercurial checkout"},
        {VCS::hg, false, "default", "Mercurial default checkout"},
        {VCS::svn, false, "trunk", "Subversion trunk"},
        {VCS::svn, false, "release-2", "Subversion branch release-2"},
        {VCS::svn, false, std::nullopt, "Subversion checkout"},
    };
    for (const Case& k : cases) {
        FolderCard f = folder("/w/x");
        f.vcs = k.vcs;
        f.isGit = k.isGit;
        f.branch = k.branch;
        EXPECT_EQ(f.place(), k.place) << k.place;
    }
}

TEST(FolderCard, TitleSearchAndResume) {
    FolderCard f = folder("/w/notes");
    EXPECT_EQ(f.title(), "notes");
    // The owned conversation is both first in the list and the more recent (2 against 1), yet the
    // title comes from the other one: conversations owned by an app are passed over for the title
    // but can still be found by search.
    Conversation owned = talk("o", Kind::claudeCode, "Owned", Date{2});
    owned.ownedByApp = true;
    Conversation code = talk("c1", Kind::claudeCode, "Write the README", Date{1});
    f.conversations = {owned, code};
    f.commits = {"Fix typo"};
    EXPECT_EQ(f.title(), "Write the README");
    // Search ignores case and looks in conversation titles, commits and the path; an empty query
    // matches every card.
    for (const char* yes : {"", "readme", "OWNED", "fix TYPO", "/w/no"}) EXPECT_TRUE(f.matches(yes)) << yes;
    EXPECT_FALSE(f.matches("main"));
    f.branch = "main";
    EXPECT_TRUE(f.matches("MAIN"));
    EXPECT_EQ(f.resumeCommand(code), "cd /w/notes && claude --resume c1");
    // A Claude app session has no command line to resume it, so the answer is empty rather than a
    // command that fails.
    EXPECT_EQ(f.resumeCommand(talk("a", Kind::claudeApp, "t", Date{})), std::nullopt);
}

TEST(FolderCard, JsonLeavesOutOnlyVcsAndBranch) {
    FolderCard f = folder("/w/x");
    f.vcs = VCS::hg;
    json j = f;
    EXPECT_EQ(j["vcs"], "hg");
    EXPECT_EQ(decodeJSON<FolderCard>(j), f);
    // Each of these keys is required, and a card without one does not decode at all instead of
    // being filled with defaults.
    for (const char* key :
         {"path", "isGit", "conversations", "firstActive", "lastActive", "commits", "uncommitted", "seen"}) {
        json less = j;
        less.erase(key);
        EXPECT_EQ(decodeJSON<FolderCard>(less), std::nullopt) << key;
    }
    json noVcs = j;
    noVcs.erase("vcs");
    EXPECT_TRUE(decodeJSON<FolderCard>(noVcs));
    WorkCards store;
    store.folders = {f};
    json whole = store;
    whole["folders"][0].erase("seen");
    EXPECT_EQ(WorkCards::decode(whole.dump()), std::nullopt) << "one folder card missing a key spoils the store";
}

TEST(FolderCard, OtherWorkSection) {
    // Days are written in local time, so the zone is pinned. 1'750'000'000 is 15:06:40 UTC on 15
    // June 2025; nine hours further east it would already be 16 June.
    test::Zone zone("UTC0");
    EXPECT_EQ(WorkCards::otherWork({}), "");
    FolderCard notes = folder("/Users/ann/notes");
    EXPECT_EQ(WorkCards::otherWork({notes}),
              "# Other work: main checkouts, branches and folders\n\n"
              "Work done outside worktrees, newest first: in a repository's own checkout (on main or a feature branch) "
              "or in a folder without git (docs, notes). Tolvar never removes these folders; this is only a record of "
              "what was worked on and how to continue.\n\n"
              "## notes\n\n"
              "- `/Users/ann/notes`, folder, worked on 2025-06-15\n\n");
    FolderCard shop = folder("/w/shop");
    shop.vcs = VCS::git;
    shop.isGit = true;
    shop.branch = "main";
    // Exactly midnight UTC on 11 June, so the two times now fall on different days and the text
    // gives a range.
    shop.firstActive = Date::fromSeconds(1'749'600'000);
    // One commit more than the ten that are written out, which brings up "and 1 more".
    for (int i = 1; i <= 11; ++i) shop.commits.push_back(std::string("c").append(std::to_string(i)));
    shop.uncommitted = 1;
    for (int i = 0; i < 13; ++i)
        shop.conversations.push_back(talk(std::string("s").append(std::to_string(i)), Kind::claudeCode, "T", Date{}));
    Conversation app = talk("local_9", Kind::claudeApp, "App", Date::fromSeconds(1'750'000'000));
    app.summary = "line\nbreak";
    // With the app session in front there are 14 conversations. Twelve are written out, the app
    // session and s0 to s10, which leaves s11 and s12 as the "2 more".
    shop.conversations.insert(shop.conversations.begin(), app);
    const std::string text = WorkCards::otherWork({shop});
    EXPECT_NE(text.find("- `/w/shop`, main checkout, worked on 2025-06-11 to 2025-06-15\n"), std::string::npos) << text;
    EXPECT_NE(text.find("- Commits since: c1; c2; c3; c4; c5; c6; c7; c8; c9; c10; and 1 more\n"), std::string::npos);
    EXPECT_NE(text.find("- 1 file changed and not committed (when last looked)\n"), std::string::npos);
    // An app session is shown with its id in place of a command, and the line break in its summary
    // becomes a space so that the report stays on one list line.
    EXPECT_NE(text.find("- Claude app session \u201CApp\u201D (local_9), last active 2025-06-15\n  - Last report: line "
                        "break\n"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find("- Claude Code \u201CT\u201D, last active 1970-01-01: `cd /w/shop && claude --resume s10`\n- and 2 "
                  "more conversations\n"),
        std::string::npos)
        << text;
    shop.uncommitted = 2;
    EXPECT_NE(WorkCards::otherWork({shop}).find("- 2 files changed"), std::string::npos);
}
