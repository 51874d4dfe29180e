// A look at a real repository twice with git's answers kept between the looks: the second asks
// git nothing, and each change of what an answer rests on makes git be asked again, with the
// right result.
#include <gtest/gtest.h>

#include <algorithm>

#include "ChildProcess.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "WorktreeRepo.hpp"
#include "foundation/GitAnswers.hpp"
#include "foundation/VCS.hpp"
#include "platform/FileIO.hpp"
#include "platform/ProgramLocator.hpp"
#include "worktrees/WorkCards.hpp"
#include "worktrees/Worktrees.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// git through a wrapper the locator hands out, writing each run's arguments to a log.
struct CountedGit {
    TempDir dir;
    std::string log = dir / "runs.log";
    std::string script = dir.write("git", "#!/bin/sh\necho \"$*\" >> '" + log + "'\nexec /usr/bin/git \"$@\"\n", 0755);
    ScopedProgramOverride useIt{"git", script};
    // The program is one of the files every answer rests on: set back like the fixture's.
    CountedGit() { EXPECT_EQ(sh("touch -d '1 hour ago' " + WorktreeRepo::q(script)), 0); }

    std::vector<std::string> runs() const {
        std::vector<std::string> out;
        std::string text = slurp(log);
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        return out;
    }
    std::size_t count() const { return runs().size(); }
    // How many runs since `from` hold `word`.
    std::size_t since(std::size_t from, const std::string& word) const {
        auto all = runs();
        return static_cast<std::size_t>(
            std::count_if(all.begin() + static_cast<long>(std::min(from, all.size())), all.end(),
                          [&](const std::string& r) { return r.find(word) != std::string::npos; }));
    }
};

// Sets every file and folder of the fixture an hour back, so that answers resting on them are
// kept (a file changed moments ago is not trusted to show its next change).
void ageAll(const std::string& root) {
    ASSERT_EQ(sh("find " + WorktreeRepo::q(root) + " -exec touch -h -d '1 hour ago' {} +"), 0);
}

class KeptGitAnswers : public ::testing::Test {
protected:
    TempDir home;
    ScopedUserHome user{home.path()};
    WorktreeRepo r;
    std::string done, open;
    Worktrees::FactsCache facts;
    std::string file = home / "git-answers.json";

    void SetUp() override {
        done = r.add("done", true);
        open = r.add("open", false);
        ASSERT_EQ(
            sh("mkdir -p " + r.q(done + "/node_modules/pkg") + " && echo x > " + r.q(done + "/node_modules/pkg/i.js")),
            0);
        ageAll(r.root);
    }

    struct Look {
        std::vector<std::string> repos;
        std::vector<Worktree> trees;
        WorkCards cards;
    };

    // One run of the look as the disk command makes it: the answers loaded from the file, used,
    // and saved again.
    Look look() {
        GitAnswers answers = GitAnswers::load(file);
        Look l;
        const Date now = Date::now() + 86'400 * 30;
        l.repos = Worktrees::repos({done, open}, &answers);
        for (const auto& repo : l.repos) {
            auto trees = Worktrees::list(repo, &facts, now, Worktrees::gitSeconds, &answers);
            l.trees.insert(l.trees.end(), trees.begin(), trees.end());
        }
        l.trees = Worktrees::measure(l.trees, nullptr, {}, now, &answers);
        (void)l.cards.update(l.trees, WorkCards::Sources{}, false, now, nullptr, &answers);
        EXPECT_TRUE(answers.save(file).ok());
        return l;
    }

    const Worktree* tree(const Look& l, const std::string& path) {
        for (const auto& w : l.trees)
            if (w.path == path) return &w;
        return nullptr;
    }
};

}  // namespace

TEST_F(KeptGitAnswers, ASecondLookAsksGitNothingAndGivesTheSameAnswers) {
    CountedGit git;
    const Look first = look();
    ASSERT_GT(git.count(), 0u);
    ASSERT_EQ(first.repos, std::vector<std::string>{r.repo});
    ASSERT_EQ(first.trees.size(), 2u);
    ASSERT_EQ(first.cards.cards.size(), 1u);

    const std::size_t before = git.count();
    const Look second = look();
    EXPECT_EQ(git.count(), before) << git.runs().back();
    EXPECT_EQ(second.repos, first.repos);
    EXPECT_EQ(second.trees, first.trees);
    EXPECT_EQ(second.cards.cards.size(), first.cards.cards.size());
    EXPECT_EQ(second.cards.cards.front().head, first.cards.cards.front().head);
    EXPECT_EQ(second.cards.cards.front().mergedAt, first.cards.cards.front().mergedAt);
}

TEST_F(KeptGitAnswers, ACommitACheckoutAndAMergeAreSeenAtTheNextLook) {
    CountedGit git;
    (void)look();

    // A commit in the open worktree: its head moves.
    r.git(open, "commit -q --allow-empty -m more");
    ageAll(r.root);
    std::size_t mark = git.count();
    Look l = look();
    EXPECT_EQ(git.since(mark, "worktree list"), 1u);
    EXPECT_EQ(tree(l, open)->head, shOut("git -C " + r.q(open) + " rev-parse HEAD").substr(0, 40));
    EXPECT_FALSE(tree(l, open)->merged);

    // Another branch checked out there.
    r.git(open, "checkout -q -b other");
    ageAll(r.root);
    mark = git.count();
    l = look();
    EXPECT_EQ(git.since(mark, "worktree list"), 1u);
    EXPECT_EQ(tree(l, open)->branch, "other");

    // Merged into main: the main line's tip moves and the worktree counts as merged.
    r.git(r.repo, "merge -q --no-ff -m 'merge other' other");
    ageAll(r.root);
    mark = git.count();
    l = look();
    EXPECT_EQ(git.since(mark, "for-each-ref"), 2u);  // the listing's tips and the cards' main line
    EXPECT_TRUE(tree(l, open)->merged);
    EXPECT_EQ(l.cards.cards.size(), 2u);

    // Nothing moved since: nothing asked.
    mark = git.count();
    (void)look();
    EXPECT_EQ(git.count(), mark);
}

TEST_F(KeptGitAnswers, ANewRemoteIsSeenAtTheNextLook) {
    CountedGit git;
    GitAnswers answers = GitAnswers::load(file);
    EXPECT_EQ(WorkCards::repoInfo(r.repo, &answers).remote, std::nullopt);
    std::size_t mark = git.count();
    EXPECT_EQ(WorkCards::repoInfo(r.repo, &answers).remote, std::nullopt);
    EXPECT_EQ(git.since(mark, "get-url"), 0u);  // "no such remote" is an answer too

    r.git(r.repo, "remote add origin https://example.invalid/shop.git");
    ageAll(r.root);
    mark = git.count();
    EXPECT_EQ(WorkCards::repoInfo(r.repo, &answers).remote, "https://example.invalid/shop.git");
    EXPECT_EQ(git.since(mark, "get-url"), 1u);
}

TEST_F(KeptGitAnswers, IgnoreRulesAndNewFilesInAFolderAreSeenAtTheNextLook) {
    CountedGit git;
    GitAnswers answers = GitAnswers::load(file);
    // "gen" holds only ignored files (no rule names the folder itself); "out" is not ignored.
    ASSERT_EQ(sh("mkdir -p " + r.q(done + "/gen/sub") + " " + r.q(done + "/out") + " && echo x > " +
                 r.q(done + "/gen/sub/a.log") + " && echo x > " + r.q(done + "/out/o.txt") +
                 " && printf '*.log\\n' >> " + r.q(done + "/.gitignore")),
              0);
    ageAll(r.root);
    const std::vector<std::string> paths{done + "/gen", done + "/out", done + "/node_modules"};
    const std::set<std::string> first{done + "/gen", done + "/node_modules"};
    EXPECT_EQ(VCS::gitUntracked(paths, done, &answers), first);
    std::size_t mark = git.count();
    EXPECT_EQ(VCS::gitUntracked(paths, done, &answers), first);
    EXPECT_EQ(git.count(), mark);

    // A new ignore line.
    ASSERT_EQ(sh("printf 'out/\\n' >> " + r.q(done + "/.gitignore")), 0);
    ageAll(r.root);
    mark = git.count();
    const std::set<std::string> all{done + "/gen", done + "/out", done + "/node_modules"};
    EXPECT_EQ(VCS::gitUntracked(paths, done, &answers), all);
    EXPECT_GT(git.since(mark, "check-ignore"), 0u);

    // A file git does not ignore, deep in the folder that held only ignored ones.
    ASSERT_EQ(sh("echo x > " + r.q(done + "/gen/sub/new.txt")), 0);
    ageAll(r.root);
    mark = git.count();
    const std::set<std::string> without{done + "/out", done + "/node_modules"};
    EXPECT_EQ(VCS::gitUntracked(paths, done, &answers), without);
    EXPECT_EQ(git.since(mark, "status"), 1u);
}

TEST_F(KeptGitAnswers, AnUnreadableFileOfAnswersGivesTheRightAnswers) {
    const Look right = look();
    ASSERT_TRUE(writeFileAtomically(file, "{\"entries\": [1, 2").ok());
    CountedGit git;
    const Look again = look();
    EXPECT_GT(git.count(), 0u);
    EXPECT_EQ(again.trees, right.trees);
    EXPECT_EQ(again.repos, right.repos);
}

TEST_F(KeptGitAnswers, AQuestionWithoutStampsIsAskedAndNeverKept) {
    GitAnswers answers;
    EXPECT_EQ(answers.run(r.repo, {"rev-parse", "HEAD"}, 60, std::nullopt, Date::now()),
              shOut("git -C " + r.q(r.repo) + " rev-parse HEAD").substr(0, 40));
    EXPECT_TRUE(answers.entries.empty());
}

TEST_F(KeptGitAnswers, AFolderLeftWithOnlyIgnoredFilesIsSeenAsIgnoredAtTheNextLook) {
    CountedGit git;
    GitAnswers answers = GitAnswers::load(file);
    ASSERT_EQ(sh("mkdir -p " + r.q(done + "/lib") + " && echo x > " + r.q(done + "/lib/a.js") + " && echo x > " +
                 r.q(done + "/lib/b.log") + " && printf '*.log\\n' >> " + r.q(done + "/.gitignore")),
              0);
    ageAll(r.root);
    const std::vector<std::string> paths{done + "/lib"};
    EXPECT_EQ(VCS::gitUntracked(paths, done, &answers), std::set<std::string>{});
    EXPECT_EQ(VCS::gitUntracked(paths, done), std::set<std::string>{});  // git's status says the same
    std::size_t mark = git.count();
    EXPECT_EQ(VCS::gitUntracked(paths, done, &answers), std::set<std::string>{});
    EXPECT_EQ(git.count(), mark);

    ASSERT_EQ(sh("rm " + r.q(done + "/lib/a.js")), 0);
    ageAll(r.root);
    mark = git.count();
    EXPECT_EQ(VCS::gitUntracked(paths, done, &answers), std::set<std::string>{done + "/lib"});
    EXPECT_GT(git.count(), mark);
}
