/*
 * Checks which folders get a card of their own from the agent sessions seen in them, and how these
 * cards are ordered and capped. The tests pass sessions to updateFolders, whose result tells
 * whether anything but `seen` changed, and then look at the store's folder list. Each test has its
 * own repository, whose root doubles as the home folder. The root cache is shared by the whole
 * process, so it is emptied before and after each test to keep one test's folders out of the next.
 */
#include <gtest/gtest.h>

#include "TempHome.hpp"
#include "WorktreeRepo.hpp"
#include "worktrees/WorkCards.hpp"

using namespace tolvar;
using test::WorktreeRepo;

namespace {

const Date now = Date::now();

AgentSession session(std::string folder, Date lastActive, std::string id = "cli:s") {
    AgentSession s;
    s.id = std::move(id);
    s.folder = std::move(folder);
    s.lastActive = lastActive;
    return s;
}

struct Fixture : ::testing::Test {
    void SetUp() override { FolderCards::RootCache::shared().clear(); }
    void TearDown() override { FolderCards::RootCache::shared().clear(); }
    // Leaves the app sessions and the two arguments after them empty; a test that needs app
    // sessions calls updateFolders itself.
    bool update(const std::vector<AgentSession>& sessions, const std::vector<std::string>& worktrees = {}) {
        return store.updateFolders(sessions, worktrees, {}, {}, {}, home, now);
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& f : store.folders) out.push_back(f.path);
        return out;
    }
    // home is initialised from r, so r has to stay declared first.
    WorktreeRepo r;
    std::string home = r.root;  // the fixtures lie in the home folder: temporary folders outside it get no card
    WorkCards store;
};

using WorkCardsFolders = Fixture;

}  // namespace

TEST_F(WorkCardsFolders, AMainCheckoutGetsACardUnderItsTopFolder) {
    r.run("mkdir -p " + r.q(r.repo + "/web/src"));
    // The session ran two levels down, yet the card belongs to the top of the checkout, so
    // sessions from different subfolders share one card.
    ASSERT_TRUE(update({session(r.repo + "/web/src", now - 60)}));
    ASSERT_EQ(paths(), (std::vector<std::string>{r.repo}));
    const FolderCard& f = store.folders[0];
    EXPECT_EQ(f.place(), "main checkout");
    EXPECT_TRUE(f.isGit);
    EXPECT_EQ(f.branch, "main");
    EXPECT_EQ(f.lastActive, now - 60);
    EXPECT_FALSE(update({session(r.repo + "/web/src", now - 60)})) << "a second round changes only `seen`";
}

TEST_F(WorkCardsFolders, NoCardForWorktreesTemporaryFoldersOrTheHomeFolder) {
    const std::string linked = r.add("feat", false);
    // These folders are created so that they are refused for their place and not for being absent.
    r.run("mkdir -p " + r.q(home + "/Library/x") + " " + r.q(home + "/.claude/worktrees/w") + " " +
          r.q(linked + "/sub"));
    const std::vector<AgentSession> sessions{
        session(linked, now),                         // a linked worktree git knows, not listed
        session(linked + "/sub", now),                // inside it
        session("/tmp", now),                         // temporary
        session("/tmp/x-folder-that-is-there", now),  // temporary
        session("/var/tmp", now),                     // temporary
        session(home, now),                           // the home folder
        session(home + "/Library/x", now),            // its Library
        session(home + "/.claude/worktrees/w", now),  // Claude Code's own worktrees
        session("relative/path", now),                // not absolute
        session(r.root + "/not-there", now),          // nothing exists there
    };
    EXPECT_FALSE(update(sessions));
    // The message is built only on failure, when the list has an element; front() on the empty
    // list would be undefined.
    EXPECT_TRUE(store.folders.empty()) << paths().front();
    // The same repository does get a card in the test above, so being listed as a worktree is what
    // prevents one here.
    EXPECT_FALSE(update({session(r.repo, now)}, {r.repo}));
    EXPECT_TRUE(store.folders.empty()) << "a listed worktree has a memory card instead";
}

TEST_F(WorkCardsFolders, APlainFolderAndTheThirtyDayEdge) {
    r.run("mkdir -p " + r.q(home + "/notes") + " " + r.q(home + "/old"));
    // 30 days are 2'592'000 s: exactly that age still counts, one second more does not. Both
    // folders exist, so age alone decides.
    ASSERT_TRUE(update({session(home + "/notes", now - 2'592'000), session(home + "/old", now - 2'592'001)}));
    ASSERT_EQ(paths(), (std::vector<std::string>{home + "/notes"}));
    EXPECT_EQ(store.folders[0].place(), "folder");
    EXPECT_FALSE(store.folders[0].isGit);
}

TEST_F(WorkCardsFolders, TheCapDropsTheOldest) {
    // These 301 cards and the new one make 302, so /gone/0 and /gone/1 have to go. The others stay
    // although their folders do not exist, and the list, filled oldest first, ends up newest
    // first.
    for (int i = 0; i < 301; ++i) {
        FolderCard f;
        f.path = "/gone/" + std::to_string(i);
        f.firstActive = f.lastActive = f.seen = Date::fromSeconds(1'700'000'000 + i);
        store.folders.push_back(f);
    }
    r.run("mkdir -p " + r.q(home + "/notes"));
    ASSERT_TRUE(update({session(home + "/notes", now)}));
    ASSERT_EQ(store.folders.size(), 300u);
    EXPECT_EQ(store.folders.front().path, home + "/notes");
    EXPECT_EQ(store.folders.back().path, "/gone/2");
}

TEST_F(WorkCardsFolders, ConversationsOfTheSubfolderAndTheTop) {
    r.run("mkdir -p " + r.q(r.repo + "/api"));
    AppSessionIndex::Entry top, sub;
    top.id = "top";
    top.cwd = r.repo;
    top.lastActive = now - 10;
    sub.id = "sub";
    sub.cwd = r.repo + "/api";
    sub.lastActive = now - 5;
    // The card is for the repository, so app sessions of its top and of api are both gathered.
    // sub, 5 s old, comes before top, 10 s old.
    ASSERT_TRUE(store.updateFolders({session(r.repo + "/api", now)}, {}, {top, sub}, {}, {}, home, now));
    ASSERT_EQ(store.folders.size(), 1u);
    std::vector<std::string> ids;
    for (const auto& c : store.folders[0].conversations) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"sub", "top"}));
}
