/*
 * Checks how a card gets its history (PR, merge commit, commits, file counts) from git, from app
 * session links and, when allowed, from the gh tool. The first group builds real repositories,
 * runs update on worktrees described by hand and compares the stored cards. The parsers for git
 * records, subjects, remotes and gh answers are then tested on plain strings. The last group puts
 * a script in place of gh that writes down its arguments, so a call can be told from its absence
 * without contacting GitHub.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "WorktreeRepo.hpp"
#include "foundation/Config.hpp"
#include "foundation/Files.hpp"
#include "platform/ProgramLocator.hpp"
#include "services/ConnectionLog.hpp"
#include "worktrees/WorkCards.hpp"

using namespace tolvar;
using test::WorktreeRepo;

namespace {

const Date now = Date::now();

// The cut to 40 characters keeps the hash and drops git's line break.
std::string headOf(const std::string& folder) {
    return test::shOut("git -C " + WorktreeRepo::q(folder) + " rev-parse HEAD").substr(0, 40);
}

// merged and the times are set by hand, but the head is read from git, so the worktree must exist
// before this is called.
Worktree tree(const WorktreeRepo& r, const std::string& path, const std::string& branch) {
    Worktree w;
    w.path = path;
    w.repo = r.repo;
    w.project = "shop";
    w.branch = branch;
    w.head = headOf(path);
    w.merged = true;
    w.created = now - 86'400;
    w.lastChange = now - 86'400;
    return w;
}

// "feat" with a text change and a binary file, merged by GitHub's merge commit for PR 12.
std::string mergedByPullRequest(WorktreeRepo& r) {
    const std::string path = r.root + "/feat";
    // The second commit adds a fourth line to login.c. logo.png holds a NUL byte, which makes git
    // treat it as binary and give no line counts for it.
    r.run("cd " + r.q(r.repo) +
          " && git remote add origin git@github.com:someone/shop.git && git worktree add -q -b feat " + r.q(path) +
          " && cd " + r.q(path) +
          " && printf 'one\\ntwo\\nthree\\n' > login.c && printf '\\000\\001\\002' > logo.png && git add . && "
          "git commit -q -m 'Add the login form' && echo more >> login.c && git commit -qam 'Check the password'");
    // --no-ff forces a merge commit; a fast-forward would leave no subject naming the PR. The
    // empty -m and the spaces around the title test that the title is still found and trimmed.
    r.run("cd " + r.q(r.repo) +
          " && git merge -q --no-ff -m 'Merge pull request #12 from someone/feat' -m '' -m "
          "'  Add login  ' feat");
    return path;
}

// A fake gh that notes its arguments and answers with `answer` after `delay` seconds.
std::string fakeGh(const test::TempDir& dir, const std::string& answer, int delay = 0) {
    // The arguments are written before the sleep, so even a run that is cut short leaves them
    // behind. Each run overwrites the file. The answer stands in single quotes in the script, so
    // it must contain none.
    return dir.write("gh",
                     "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + dir.path() + "/gh-args\nsleep " + std::to_string(delay) +
                         "\nprintf '%s' '" + answer + "'\n",
                     0755);
}

}  // namespace

TEST(WorkCardsHistory, MergePullRequestGivesThePRTheCommitsAndTheFiles) {
    WorktreeRepo r;
    const std::string path = mergedByPullRequest(r);
    WorkCards store;
    ConnectionLog log(std::nullopt);
    EXPECT_TRUE(store.update({tree(r, path, "feat")}, {}, false, now, &log));
    ASSERT_EQ(store.cards.size(), 1u);
    const WorkCard& c = store.cards[0];
    ASSERT_TRUE(c.pr);
    EXPECT_EQ(c.pr->number, 12);
    EXPECT_EQ(c.pr->title, "Add login");
    EXPECT_EQ(c.pr->url, "https://github.com/someone/shop/pull/12");
    EXPECT_EQ(c.mergeCommit, headOf(r.repo));
    EXPECT_TRUE(c.mergedAt);
    // Newest first, and without the merge commit itself.
    EXPECT_EQ(c.commits, (std::vector<std::string>{"Check the password", "Add the login form"}));
    EXPECT_EQ(c.fileCount, 2) << "the binary file counts";
    EXPECT_EQ(c.added, 4) << "and adds no lines";
    EXPECT_EQ(c.deleted, 0);
    EXPECT_EQ(c.files, (std::vector<std::string>{"login.c", "logo.png"}));
    EXPECT_EQ(c.title(), "Add login");
    EXPECT_EQ(c.saved, now);
    EXPECT_TRUE(log.all().empty());
}

TEST(WorkCardsHistory, SquashCommitOnMainGivesItsPR) {
    WorktreeRepo r;
    const std::string path = r.root + "/thing";
    // --ff-only puts the branch's commit itself on main, much as a squash merge does. There is no
    // merge commit to read, so the PR comes from the '(#34)' that ends the subject, and the title
    // leaves that part out.
    r.run("cd " + r.q(r.repo) + " && git worktree add -q -b thing " + r.q(path) + " && cd " + r.q(path) +
          " && echo t > thing.txt && git add . && git commit -q -m 'Add thing (#34)' && cd " + r.q(r.repo) +
          " && git merge -q --ff-only thing");
    WorkCards store;
    store.update({tree(r, path, "thing")}, {}, false, now);
    ASSERT_EQ(store.cards.size(), 1u);
    const WorkCard& c = store.cards[0];
    EXPECT_EQ(c.pr, (WorkCard::PR{34, std::string("Add thing"), std::nullopt})) << "no origin: no link";
    EXPECT_FALSE(c.mergeCommit);
    EXPECT_TRUE(c.mergedAt);
    EXPECT_EQ(c.commits, (std::vector<std::string>{"Add thing (#34)"}));
    EXPECT_EQ(c.fileCount, 1);
}

TEST(WorkCardsHistory, DetachedHeadOnTheMainLineGetsOnlyItsDate) {
    WorktreeRepo r;
    const std::string path = r.root + "/look";
    // The head is main's own tip, so no commits set it apart from main and there is no branch
    // whose PR could be named.
    r.run("cd " + r.q(r.repo) + " && git worktree add -q --detach " + r.q(path) + " main");
    WorkCards store;
    store.update({tree(r, path, "(detached)")}, {}, false, now);
    ASSERT_EQ(store.cards.size(), 1u);
    EXPECT_TRUE(store.cards[0].mergedAt);
    EXPECT_FALSE(store.cards[0].pr);
    EXPECT_TRUE(store.cards[0].commits.empty());
}

TEST(WorkCardsHistory, MergedThroughALaterMerge) {
    WorktreeRepo r;
    const std::string path = r.add("side", false);
    // side enters main in two steps, through next. Following main's first parents alone meets only
    // the later merge, never 'gather side'. The commits must still name side's own work and
    // nothing from next.
    r.run("cd " + r.q(r.repo) +
          " && git checkout -q -b next && git merge -q --no-ff -m 'gather side' side && "
          "git checkout -q main && git merge -q --no-ff -m 'Merge pull request #9 from x/next' -m 'Next round' next");
    WorkCards store;
    store.update({tree(r, path, "side")}, {}, false, now);
    ASSERT_EQ(store.cards.size(), 1u);
    const WorkCard& c = store.cards[0];
    EXPECT_TRUE(c.mergeCommit);
    EXPECT_EQ(c.commits, (std::vector<std::string>{"work on side"}));
}

TEST(WorkCardsHistory, AKeptCardIsNotRebuiltAndSeenAloneIsNoChange) {
    WorktreeRepo r;
    const std::string path = mergedByPullRequest(r);
    WorkCards store;
    Worktree t = tree(r, path, "feat");
    ASSERT_TRUE(store.update({t}, {}, false, now));
    // A rebuild from git would overwrite this text, so finding it again later proves that the card
    // was kept.
    store.cards[0].commits = {"kept as it was"};
    store.markRemoved({path}, "for good", now);
    EXPECT_TRUE(store.update({t}, {}, false, now + 60)) << "the removal marks are cleared";
    EXPECT_FALSE(store.cards[0].removed);
    EXPECT_EQ(store.cards[0].commits, (std::vector<std::string>{"kept as it was"}));
    EXPECT_FALSE(store.update({t}, {}, false, now + 120));
    EXPECT_EQ(store.cards[0].seen, now + 120);
    // A stored card stays as it is when its worktree no longer counts as merged.
    t.merged = false;
    EXPECT_FALSE(store.update({t}, {}, false, now + 180));
    EXPECT_EQ(store.cards.size(), 1u);
}

TEST(WorkCardsHistory, PRFromAnAppSessionLinkWhenGitNamesNone) {
    WorktreeRepo r;
    const std::string path = r.add("plain", true);
    WorkCards::Sources sources;
    AppSessionIndex::Entry app;
    app.id = "local_1";
    // The session ran elsewhere, so its folder does not tie it to the card; the branch name in its
    // PR link does. The link brings no title, so the title stays absent.
    app.cwd = "/elsewhere";
    app.prs = {{77, std::string("https://github.com/o/r/pull/77"), "plain"}};
    sources.apps = {app};
    WorkCards store;
    store.update({tree(r, path, "plain")}, sources, false, now);
    EXPECT_EQ(store.cards[0].pr, (WorkCard::PR{77, std::nullopt, std::string("https://github.com/o/r/pull/77")}));
}

TEST(WorkCardsHistory, TheCapKeepsTheNewest501To500) {
    WorkCards store;
    for (int i = 0; i < 501; ++i) {
        WorkCard c;
        c.path = "/w/" + std::to_string(i);
        c.head = "abc";
        c.saved = c.seen = c.created = Date::fromSeconds(1'700'000'000 + i);
        store.cards.push_back(c);
    }
    store.cards[250].mergedAt = Date::fromSeconds(1'000);  // merged long ago: the oldest
    // update trims even when given no worktrees, and the trimming counts as a change. mergedAt
    // outranks saved in the order: card 250 was saved later than /w/0 but is dropped in its place.
    EXPECT_TRUE(store.update({}, {}, false, now));
    ASSERT_EQ(store.cards.size(), 500u);
    EXPECT_EQ(store.cards.front().path, "/w/500");
    for (const WorkCard& c : store.cards) EXPECT_NE(c.path, "/w/250");
}

TEST(WorkCardsHistory, TheWorkLogListsTheLatestMergeFirst) {
    WorktreeRepo r;
    const std::string older = r.root + "/older", newer = r.root + "/newer";
    // The date is set for the merge command alone, while the branch commits carry the time of the
    // run. The order must therefore come from the merges, which lie a month apart.
    for (const auto& [path, branch, date] :
         {std::tuple{older, "older", "2026-01-05T10:00:00Z"}, std::tuple{newer, "newer", "2026-02-05T10:00:00Z"}})
        r.run("cd " + r.q(r.repo) + " && git worktree add -q -b " + branch + " " + r.q(path) + " && cd " + r.q(path) +
              " && echo x > " + branch + ".txt && git add . && git commit -q -m 'Work on " + branch + "' && cd " +
              r.q(r.repo) + " && GIT_COMMITTER_DATE=" + date + " git merge -q --no-ff -m 'Merge " + branch + "' " +
              branch);
    WorkCards store;
    // Given oldest first: the store and its log still read newest first.
    store.update({tree(r, older, "older"), tree(r, newer, "newer")}, {}, false, now);
    ASSERT_EQ(store.cards.size(), 2u);
    EXPECT_EQ(store.cards[0].path, newer);
    const std::string log = store.workLog();
    const auto first = log.find("`" + newer + "`"), second = log.find("`" + older + "`");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second) << log;
}

TEST(WorkCardsHistory, ReadingTheRecordsOfGit) {
    WorkCards::RepoInfo info;
    // '|' stands for the NUL between fields, because a std::string made from a plain literal would
    // end at the first NUL.
    auto nul = [](std::string text) {
        std::replace(text.begin(), text.end(), '|', '\0');
        return text;
    };
    // Records end at \x1e. m1 has the parents p1 and s1, s1 comes without a body, 'short' has too
    // few fields and is dropped, and the second m1 does not replace the first. When editing these
    // literals, put no hex digit directly after \x1e, or it would be read as part of the escape.
    WorkCards::takeMainLog(
        nul("m1|p1 s1|2025-06-15T17:06:40+02:00|Merge|body\n\x1e\ns1|p0|bad-date|Work\x1eshort|x\x1em1|||again\x1e"),
        info);
    ASSERT_EQ(info.main.size(), 2u);
    // 17:06:40 at +02:00 is 15:06:40 UTC, the same moment as in the two date checks further down.
    // A date that cannot be parsed leaves the field empty but does not cost the record.
    EXPECT_EQ(info.main["m1"].date, Date::fromSeconds(1'750'000'000));
    EXPECT_EQ(info.main["m1"].subject, "Merge");
    EXPECT_EQ(info.main["m1"].body, "body");
    EXPECT_EQ(info.main["s1"].date, std::nullopt);
    EXPECT_EQ(info.main["s1"].body, "");
    // The second parent is what a merge brought in, so s1 maps to m1. The first parent p1 was on
    // the main line already and gets no entry.
    EXPECT_EQ(info.mergeOf, (std::map<std::string, std::string>{{"s1", "m1"}}));
    EXPECT_EQ(WorkCards::parseGitDate("2025-06-15T10:06:40-05:00"), Date::fromSeconds(1'750'000'000));
    EXPECT_EQ(WorkCards::parseGitDate("2025-06-15T15:06:40Z"), Date::fromSeconds(1'750'000'000));
    EXPECT_EQ(WorkCards::parseGitDate("2025-06-15 15:06:40"), std::nullopt);
    WorkCard c;
    // The binary row counts as a file without lines, and 'not a row' is skipped. That gives 1 + 10
    // lines added and 1 deleted. Two tabs split a row, so a further tab belongs to the name. Files
    // are sorted by changed lines: big has 10, a has 2, the others 0.
    WorkCards::takeNumstat("1\t1\ta\n-\t-\tbin.png\n10\t0\tbig\nnot a row\n0\t0\ttab\there\n", c);
    EXPECT_EQ(c.fileCount, 4);
    EXPECT_EQ(c.added, 11);
    EXPECT_EQ(c.deleted, 1);
    EXPECT_EQ(c.files, (std::vector<std::string>{"big", "a", "bin.png", "tab\there"}));
}

// ---- pull requests ----------------------------------------------------------------------------

TEST(WorkCardsPR, FromSubjects) {
    const std::optional<std::string> gitAt = "git@github.com:owner/repo.git";
    // The title is the first line of the body that is not blank, trimmed. Without an origin there
    // is no link.
    auto merge = WorkCards::prFromSubject("Merge pull request #482 from someone/feature-x",
                                          "\n\n  Add the thing  \nmore", std::nullopt);
    EXPECT_EQ(merge, (WorkCard::PR{482, std::string("Add the thing"), std::nullopt}));
    EXPECT_EQ(WorkCards::prFromSubject("Add the thing (#57)", "", gitAt),
              (WorkCard::PR{57, std::string("Add the thing"), std::string("https://github.com/owner/repo/pull/57")}));
    // The number must end the subject, and the merge wording is case-sensitive. An origin that
    // names no repository costs just the link, while a number too large to store gives no PR at
    // all.
    EXPECT_EQ(WorkCards::prFromSubject("Add the thing (#57) again", "", gitAt), std::nullopt);
    EXPECT_EQ(WorkCards::prFromSubject("merge pull request #3 from x", "", gitAt), std::nullopt);
    EXPECT_EQ(WorkCards::prFromSubject("Merge pull request #3 from x", "", std::string("https://github.com/owner")),
              (WorkCard::PR{3, std::nullopt, std::nullopt}));
    EXPECT_EQ(WorkCards::prFromSubject("Merge pull request #99999999999999999999 from x", "", gitAt), std::nullopt);
}

TEST(WorkCardsPR, GitHubAddresses) {
    // Exactly two parts must follow the host, so owner alone and a/b/c are refused. Outer blanks,
    // the line break and .git are cut off, and the scheme has to be in lower case.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"https://github.com/owner/repo.git", "owner/repo"}, {"git@github.com:owner/repo", "owner/repo"},
        {" ssh://git@github.com/o/r.git\n", "o/r"},          {"http://github.com/o/r", "o/r"},
        {"https://github.com/owner", std::nullopt},          {"https://gitlab.com/o/r", std::nullopt},
        {"https://github.com/a/b/c", std::nullopt},          {"HTTPS://github.com/o/r", std::nullopt},
    };
    for (const auto& [remote, repo] : cases) EXPECT_EQ(WorkCards::gitHubRepo(remote), repo) << remote;
}

TEST(WorkCardsPR, GhAnswers) {
    // gh answers a list request with an array and a view request with one object, so both forms
    // are taken. The number must be a JSON integer. In an array the first element decides, so the
    // valid object behind the 1 does not help.
    EXPECT_EQ(WorkCards::prFromAnswer("[]"), std::nullopt);
    EXPECT_EQ(WorkCards::prFromAnswer(R"([{"number":5}])"), (WorkCard::PR{5, std::nullopt, std::nullopt}));
    EXPECT_EQ(WorkCards::prFromAnswer(R"({"number":5,"title":"T","url":"u"})"),
              (WorkCard::PR{5, std::string("T"), std::string("u")}));
    EXPECT_EQ(WorkCards::prFromAnswer(R"({"number":"5"})"), std::nullopt);
    EXPECT_EQ(WorkCards::prFromAnswer(R"({"number":5.5})"), std::nullopt);
    EXPECT_EQ(WorkCards::prFromAnswer(R"([1,{"number":5}])"), std::nullopt);
    EXPECT_EQ(WorkCards::prFromAnswer("not json"), std::nullopt);
}

class WorkCardsGitHub : public ::testing::Test {
protected:
    void SetUp() override {
        // Neither 'Plain work' nor 'Merge branch feat' names a PR, so a PR on the card can come
        // from gh alone.
        r.run("cd " + r.q(r.repo) + " && git remote add origin https://github.com/someone/shop.git");
        path = r.root + "/feat";
        r.run("cd " + r.q(r.repo) + " && git worktree add -q -b feat " + r.q(path) + " && cd " + r.q(path) +
              " && echo x > x.txt && git add . && git commit -q -m 'Plain work' && cd " + r.q(r.repo) +
              " && git merge -q --no-ff -m 'Merge branch feat' feat");
    }
    // Starts from an empty store each time; a card kept from an earlier call would not be built
    // again.
    std::optional<WorkCard::PR> cardPR(bool askGitHub) {
        WorkCards store;
        store.update({tree(r, path, "feat")}, {}, askGitHub, now, &log);
        return store.cards.at(0).pr;
    }
    WorktreeRepo r;
    test::TempDir tools;
    std::string path;
    ConnectionLog log{std::nullopt};
    // Unset for the length of each test, so a setting in the developer's environment does not
    // switch gh off.
    test::ScopedEnv noGh{"TOLVAR_NO_GH", std::nullopt};
};

TEST_F(WorkCardsGitHub, AsksGhExactlyOnceAndNotesIt) {
    ScopedProgramOverride gh("gh", fakeGh(tools, R"([{"number":12,"title":"Add login","url":"https://x/12"}])"));
    EXPECT_EQ(cardPR(true), (WorkCard::PR{12, std::string("Add login"), std::string("https://x/12")}));
    // gh-args holds the latest run only, so it shows what was asked; the log row below shows that
    // there was one contact.
    EXPECT_EQ(test::shOut("cat " + tools / "gh-args"),
              "pr\nlist\n-R\nsomeone/shop\n--head\nfeat\n--state\nmerged\n--limit\n1\n--json\nnumber,title,url\n");
    const auto rows = log.all();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].host, "api.github.com");
    EXPECT_EQ(rows[0].why, "PR name for a memory card (GitHub's gh tool, your own sign-in)");
}

TEST_F(WorkCardsGitHub, NeverWhenSwitchedOffOrOffline) {
    ScopedProgramOverride gh("gh", fakeGh(tools, R"({"number":12})"));
    {
        // Restored at the end of the block, so the offline check below does not owe its result to
        // this variable.
        test::ScopedEnv off("TOLVAR_NO_GH", "");
        EXPECT_EQ(cardPR(true), std::nullopt);
    }
    Config config;
    config.privacy.offline = true;
    EXPECT_EQ(cardPR(config.mayAskGitHub()), std::nullopt);
    EXPECT_FALSE(fileExists(tools / "gh-args")) << "gh never ran";
    EXPECT_TRUE(log.all().empty()) << "and no contact was noted";
}

TEST_F(WorkCardsGitHub, ASlowGhIsCutAtItsLimitWithNothingChanged) {
    // The script sleeps for 10 s. The bound of 9.5 s leaves slack for slow git commands but stays
    // below what waiting for the answer would take.
    ScopedProgramOverride gh("gh", fakeGh(tools, R"({"number":12})", 10));
    const Date started = Date::now();
    EXPECT_EQ(cardPR(true), std::nullopt);
    EXPECT_LT(Date::now() - started, 9.5) << "cut at 5 s, not waited for";
    EXPECT_EQ(log.all().size(), 1u) << "the contact is noted before gh runs";
}

TEST_F(WorkCardsGitHub, ATitlelessPRIsLookedUpByNumber) {
    ScopedProgramOverride gh("gh", fakeGh(tools, R"({"number":3,"title":"Named"})"));
    WorkCard c;
    c.repo = r.repo;
    c.branch = "feat";
    c.pr = WorkCard::PR{3, std::nullopt, std::nullopt};
    // As the number is known, gh is asked to view that PR instead of listing by branch. The answer
    // has no url, so the link stays absent.
    EXPECT_EQ(WorkCards::prFromGitHub(c, log, now), (WorkCard::PR{3, std::string("Named"), std::nullopt}));
    EXPECT_EQ(test::shOut("cat " + tools / "gh-args"), "pr\nview\n3\n-R\nsomeone/shop\n--json\nnumber,title,url\n");
}
