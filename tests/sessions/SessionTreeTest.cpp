/*
 * Checks how a flat list of sessions and cards becomes a tree of projects, each with recent and
 * older folders. SessionTree::make gets the current time, the git-root look-up and the remote
 * mounts as arguments, so the tests can use invented paths and exact ages. The last two tests work
 * on the real system instead: gitRoot walks a temp folder, and remoteMounts reads the mounts of
 * the machine.
 */
#include <gtest/gtest.h>

#include "TempHome.hpp"
#include "sessions/SessionTree.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

const Date now{1'700'000'000};

// The age is in seconds before now. The id is built from folder and title, so two sessions alike
// in both would share an id.
AgentSession session(const std::string& folder, double age, const std::string& title = "t", std::int64_t bytes = 1) {
    AgentSession s;
    s.id = "cli:" + folder + title;
    s.folder = folder;
    s.title = title;
    s.lastActive = now - age;
    s.bytes = bytes;
    return s;
}

// A git-root look-up that counts its calls: /p is a checkout.
struct Roots {
    std::vector<std::string> asked;
    // The returned function holds a pointer to this object, so the object must outlive its use.
    SessionTree::GitRoot lookUp() {
        return [this](const std::string& folder) -> std::optional<std::string> {
            asked.push_back(folder);
            if (folder == "/p" || folder.starts_with("/p/")) return std::string("/p");
            return std::nullopt;
        };
    }
};

}  // namespace

TEST(SessionTree, GroupsSessionsByProjectAndFolder) {
    Roots roots;
    std::vector<AgentSession> sessions{session("/p/.claude/worktrees/a", 10, "wt one"),
                                       session("/p/.claude/worktrees/a/src", 20, "wt two"),
                                       session("/p/sub", 30, "in sub"),
                                       session("/p", 40, "in checkout"),
                                       session("/loose", 700'000, "old loose"),
                                       session("", 1, "nowhere"),
                                       session("/net/share/x", 50, "on the network")};
    // Four cards for four outcomes: a dated card whose folder has no session is listed as removed;
    // one whose folder has sessions is attached to that folder; one without a date is not listed
    // as removed; one for /q creates a project with no sessions.
    SessionTree::Card removed{"/p", "/p/.claude/worktrees/gone", now - 5, "Gone", {"Gone"}};
    SessionTree::Card attached{"/p", "/p/.claude/worktrees/a", now - 1, "Card A", {"Card A"}};
    SessionTree::Card kept{"/p", "/p/.claude/worktrees/b", std::nullopt, "Live", {"Live"}};
    SessionTree::Card outside{"/q", "/elsewhere/wt", now - 9, "Outside", {"Outside"}};
    auto tree = SessionTree::make(sessions, {removed, attached, kept, outside}, now, roots.lookUp(), {"/net/share"});

    // Seven sessions and four cards give /p, /net/share/x, /loose and /q, latest activity first.
    // The session without a folder gets no project.
    ASSERT_EQ(tree.projects.size(), 4u);
    const auto& p = tree.projects[0];
    EXPECT_EQ(p.id(), "project:/p");
    ASSERT_EQ(p.recent.size(), 2u);
    EXPECT_EQ(p.recent[0].path, "/p/.claude/worktrees/a");
    EXPECT_EQ(p.recent[0].name, "a");
    EXPECT_TRUE(p.recent[0].isWorktree);
    EXPECT_EQ(p.recent[0].card, attached);
    EXPECT_EQ(p.recent[0].sessions.size(), 2u);
    EXPECT_EQ(p.recent[0].sessions[0].title, "wt one");
    EXPECT_EQ(p.recent[1].path, "/p");
    EXPECT_EQ(p.recent[1].name, "sub");  // named when made, by the first conversation's sub-folder
    EXPECT_EQ(p.recent[1].sessions.size(), 2u);
    EXPECT_EQ(p.removed, (std::vector<SessionTree::Card>{removed}));
    EXPECT_EQ(p.sessionCount(), 4);
    EXPECT_EQ(p.worktreeCount(), 1);
    // The ages in /p are 10, 20, 30 and 40 seconds, so two fall within the last 25.
    EXPECT_EQ(p.usedSince(now - 25), 2);

    const auto& remote = tree.projects[1];
    EXPECT_EQ(remote.path, "/net/share/x");
    ASSERT_EQ(remote.recent.size(), 1u);
    EXPECT_EQ(remote.recent[0].name, "Main checkout");
    EXPECT_TRUE(remote.recent[0].remote);
    // A folder below a remote mount is not passed to the look-up, and a worktree path gives its
    // project by its text alone.
    EXPECT_EQ(std::count(roots.asked.begin(), roots.asked.end(), "/net/share/x"), 0);
    EXPECT_EQ(std::count(roots.asked.begin(), roots.asked.end(), "/p/sub"), 1);
    EXPECT_TRUE(std::none_of(roots.asked.begin(), roots.asked.end(),
                             [](const auto& f) { return f.find("/.claude/worktrees/") != std::string::npos; }));

    EXPECT_EQ(tree.projects[2].path, "/loose");
    // 700,000 seconds is more than the 604,800 of seven days, so the folder counts as older.
    EXPECT_TRUE(tree.projects[2].recent.empty());
    EXPECT_EQ(tree.projects[2].older[0].name, "Main checkout");
    EXPECT_EQ(tree.projects[3].path, "/q");
    EXPECT_EQ(tree.projects[3].lastActive, Sessions::earliest);
}

TEST(SessionTree, SevenDaysExactlyIsStillRecent) {
    Roots roots;
    // Seven days are 7 * 86,400 = 604,800 seconds. The limit itself is still recent, and one
    // second more is older.
    auto tree = SessionTree::make({session("/a", 604'800), session("/b", 604'801)}, {}, now, roots.lookUp(), {});
    ASSERT_EQ(tree.projects.size(), 2u);
    EXPECT_EQ(tree.projects[0].recent.size(), 1u);
    EXPECT_EQ(tree.projects[1].older.size(), 1u);
    EXPECT_TRUE(SessionTree::make({}, {}, now, roots.lookUp(), {}).projects.empty());
}

TEST(SessionTree, FilteringKeepsWhatMatches) {
    Roots roots;
    auto tree = SessionTree::make({session("/p", 1, "Fix Login"), session("/p", 2, "Other"), session("/r", 3, "Misc")},
                                  {}, now, roots.lookUp(), {});
    EXPECT_EQ(tree.filtered(""), tree);
    // Matching ignores case, and a match on a title keeps just that session in its folder.
    auto login = tree.filtered("login");
    ASSERT_EQ(login.projects.size(), 1u);
    ASSERT_EQ(login.projects[0].recent.size(), 1u);
    EXPECT_EQ(login.projects[0].recent[0].sessions.size(), 1u);
    // The word matches the folder name "Main checkout", so the folder keeps both of its sessions,
    // though neither title contains it.
    auto byFolder = tree.filtered("main");
    EXPECT_EQ(byFolder.projects.size(), 2u);
    EXPECT_EQ(byFolder.projects[0].recent[0].sessions.size(), 2u);
    EXPECT_TRUE(tree.filtered("nothing like it").projects.empty());
}

TEST(SessionTree, GitRootLooksAtMostSixFolders) {
    TempDir dir;
    dir.write("repo/.git/HEAD", "ref");
    dir.write("repo/1/2/3/4/5/.keep", "");
    dir.write("repo/1/2/3/4/5/6/.keep", "");
    // The starting folder counts as the first: 5, 4, 3, 2, 1 and repo make six. Starting from 6,
    // the sixth folder is 1, and repo is not reached.
    EXPECT_EQ(SessionTree::gitRoot(dir / "repo/1/2/3/4/5"), dir / "repo");
    EXPECT_EQ(SessionTree::gitRoot(dir / "repo/1/2/3/4/5/6"), std::nullopt);
    EXPECT_EQ(SessionTree::gitRoot(dir / "repo"), dir / "repo");
}

TEST(SessionTree, RemoteMountsLeaveOutLocalVolumesAndTheSystemsOwn) {
    // The mounts differ from machine to machine, so the test can check just what must be absent.
    for (const auto& point : SessionTree::remoteMounts()) {
        EXPECT_NE(point, "/");
        EXPECT_FALSE(point.starts_with("/dev"));
    }
}
