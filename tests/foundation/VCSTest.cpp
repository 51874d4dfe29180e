#include "foundation/VCS.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "TempHome.hpp"
#include "platform/ProgramLocator.hpp"

using namespace tolvar;
using tolvar::test::TempDir;
using Location = VCS::Location;

namespace {

// git in these tests reads no configuration but the repository's own (set before the git
// environment is first built).
const bool gitConfigIsolated = [] {
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    return true;
}();

std::string real(const std::string& path) { return std::filesystem::canonical(path).string(); }

std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

void run(const std::string& line) { ASSERT_EQ(test::sh(line), 0) << line; }

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A git repository with one commit on "main", made in a temp folder.
struct Repo {
    TempDir dir;
    std::string root = real(dir.path()) + "/repo";

    Repo() {
        run("git init -q -b main " + shellQuoted(root) + " && cd " + shellQuoted(root) +
            " && git config user.name Tester && git config user.email tester@example.invalid"
            " && echo one > tracked.txt && git add tracked.txt && git commit -q -m first");
    }
    std::string path(const std::string& rel) const { return root + "/" + rel; }
    void git(const std::string& args) const { run("cd " + shellQuoted(root) + " && git " + args); }
    void file(const std::string& rel, const std::string& content = "x") const {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        std::ofstream(path(rel)) << content;
    }
};

// A fake hg or svn that notes each call's arguments (one per line, then "--end") and answers by
// the first matching case of a shell `case` on the whole argument line.
std::string fakeTool(const TempDir& dir, const std::string& name, const std::string& cases) {
    return dir.write("bin/" + name,
                     "#!/bin/sh\n"
                     "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" +
                         (dir / (name + ".calls")) +
                         "\"; done\n"
                         "echo --end >> \"" +
                         (dir / (name + ".calls")) +
                         "\"\n"
                         "case \"$*\" in\n" +
                         cases + "\n*) exit 2;;\nesac\n",
                     0755);
}

}  // namespace

TEST(VCSTest, TextAndJSONFormAcceptExactlyTheThreeSystems) {
    for (auto [vcs, text, marker] : {std::tuple{VCS(VCS::git), "git", ".git"}, std::tuple{VCS(VCS::hg), "hg", ".hg"},
                                     std::tuple{VCS(VCS::svn), "svn", ".svn"}}) {
        EXPECT_EQ(vcs.text(), text);
        EXPECT_EQ(vcs.markerName(), marker);
        EXPECT_EQ(VCS::fromText(text), vcs);
        EXPECT_EQ(nlohmann::json(vcs), text);
        EXPECT_EQ(nlohmann::json(text).get<VCS>(), vcs);
    }
    for (const char* bad : {"Git", "", "cvs", "git "}) EXPECT_EQ(VCS::fromText(bad), std::nullopt) << bad;
    EXPECT_THROW(nlohmann::json("cvs").get<VCS>(), std::exception);
    EXPECT_THROW(nlohmann::json(0).get<VCS>(), std::exception);
}

TEST(VCSTest, FindAnswersWithGitsTopLevelFolder) {
    Repo repo;
    repo.file("src/deep/file.txt");
    EXPECT_EQ(VCS::find(repo.path("src/deep")), (Location{VCS::git, repo.root}));
    EXPECT_EQ(VCS::find(repo.root), (Location{VCS::git, repo.root}));
}

TEST(VCSTest, FindFallsBackToMarkerFoldersAndElseGivesNothing) {
    TempDir dir;
    std::string base = real(dir.path());
    std::filesystem::create_directories(base + "/hgwork/.hg");
    std::filesystem::create_directories(base + "/hgwork/sub");
    std::filesystem::create_directories(base + "/nothing");
    EXPECT_EQ(VCS::find(base + "/hgwork/sub"), (Location{VCS::hg, base + "/hgwork"}));
    EXPECT_EQ(VCS::find(base + "/nothing"), std::nullopt);
}

TEST(VCSTest, MarkerFindsTheNearestWorkingCopy) {
    TempDir dir;
    std::string b = real(dir.path());
    auto folder = [&](const std::string& rel) { std::filesystem::create_directories(b + "/" + rel); };
    folder("outer/.git");
    folder("outer/inner/.svn");
    folder("outer/inner/deep/er");
    folder("both/.git");
    folder("both/.hg");
    folder("both/x");
    folder("wt/src");
    dir.write("wt/.git", "gitdir: /elsewhere/.git/worktrees/wt\n");  // a worktree's ".git" is a file
    folder("hgfile/x");
    dir.write("hgfile/.hg", "not a folder");
    folder("plain/x");

    struct Case {
        std::string above;
        std::optional<std::string> limit;
        std::optional<Location> expected;
    } cases[] = {
        {b + "/outer/inner/deep/er", std::nullopt, Location{VCS::svn, b + "/outer/inner"}},
        {b + "/outer/x/../inner/./deep/", std::nullopt, Location{VCS::svn, b + "/outer/inner"}},
        {b + "/outer", std::nullopt, Location{VCS::git, b + "/outer"}},
        {b + "/both/x", std::nullopt, Location{VCS::git, b + "/both"}},
        {b + "/wt/src", std::nullopt, Location{VCS::git, b + "/wt"}},
        {b + "/hgfile/x", std::nullopt, std::nullopt},
        {b + "/plain/x", std::nullopt, std::nullopt},
        // The limit folder itself is tested, nothing above it.
        {b + "/outer/inner/deep/er", b + "/outer/inner/", Location{VCS::svn, b + "/outer/inner"}},
        {b + "/outer/inner/deep/er", b + "/outer/inner/deep", std::nullopt},
        {b + "/both/x", b + "/both/x", std::nullopt},
        {"/", std::nullopt, std::nullopt},
        {"/..", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.above + " limit " + c.limit.value_or("-"));
        EXPECT_EQ(VCS::marker(c.above, c.limit), c.expected);
    }
}

TEST(VCSTest, MarkerMakesARelativePathAbsolute) {
    TempDir dir;
    std::string b = real(dir.path());
    std::filesystem::create_directories(b + "/w/.svn");
    std::filesystem::create_directories(b + "/w/sub");
    auto earlier = std::filesystem::current_path();
    std::filesystem::current_path(b + "/w");
    auto found = VCS::marker("sub", std::nullopt);
    std::filesystem::current_path(earlier);
    EXPECT_EQ(found, (Location{VCS::svn, b + "/w"}));
}

TEST(VCSTest, GitFactsBranchRecentSubjectsAndUncommittedEntries) {
    Repo repo;
    auto commitAt = [&](const std::string& subject, const std::string& when) {
        run("cd " + shellQuoted(repo.root) + " && GIT_AUTHOR_DATE='" + when + "' GIT_COMMITTER_DATE='" + when +
            "' git commit -q --allow-empty -m '" + subject + "' -m 'body line'");
    };
    commitAt("old work", "2020-01-01T10:00:00Z");
    commitAt("newer work", "2024-05-01T10:00:00Z");
    commitAt("newest work", "2024-05-02T10:00:00Z");
    repo.file("tracked.txt", "changed");
    repo.file("untracked.txt");
    repo.file("staged.txt");
    repo.git("add staged.txt");

    auto since = parseISODate("2024-04-01T00:00:00Z");
    ASSERT_TRUE(since);
    auto facts = VCS::facts(VCS::git, repo.root, *since);
    EXPECT_EQ(facts.branch, "main");
    EXPECT_EQ(facts.commits, (std::vector<std::string>{"newest work", "newer work"}));
    EXPECT_EQ(facts.uncommitted, 3);
}

TEST(VCSTest, GitFactsKeepAtMostThirtySubjects) {
    Repo repo;
    run("cd " + shellQuoted(repo.root) + " && for i in $(seq 1 35); do git commit -q --allow-empty -m \"c$i\"; done");
    auto facts = VCS::facts(VCS::git, repo.root, Date{0});
    ASSERT_EQ(facts.commits.size(), 30u);
    EXPECT_EQ(facts.commits.front(), "c35");
    EXPECT_EQ(facts.commits.back(), "c6");
    EXPECT_EQ(facts.uncommitted, 0);
}

TEST(VCSTest, DetachedHeadIsTheBranchHEAD) {
    Repo repo;
    repo.git("commit -q --allow-empty -m second && git checkout -q --detach HEAD~1");
    EXPECT_EQ(VCS::facts(VCS::git, repo.root, Date{0}).branch, "HEAD");
}

TEST(VCSTest, FactsOfAFolderThatIsNoWorkingCopyAreEmpty) {
    TempDir dir;
    EXPECT_EQ(VCS::facts(VCS::git, dir.path(), Date{0}), VCS::Facts{});
}

TEST(VCSTest, GitUntrackedGivesTheIgnoredPathsOnly) {
    Repo repo;
    repo.file(".gitignore", "build/\n*.log\n*.o\n");
    repo.git("add .gitignore && git commit -q -m ignore");
    repo.file("build/sub/out.bin");
    repo.file("src/main.c");
    repo.git("add src/main.c && git commit -q -m src");
    repo.file("scratch/notes.txt");   // untracked, no rule ignores it
    repo.file("objs/a.o");            // a folder holding only ignored files: no rule names it
    repo.file("logs.log/inner.txt");  // a folder whose own name a rule ignores
    TempDir outside;
    std::string elsewhere = outside / "build";
    std::filesystem::create_directories(elsewhere);
    // The root given through a symbolic link: paths under the real root still count.
    std::string link = real(outside.path()) + "/link";
    std::filesystem::create_directory_symlink(repo.root, link);

    std::vector<std::string> asked{repo.path("build"),         link + "/build/sub", repo.path("src"),
                                   repo.path("scratch"),       repo.path("objs"),   repo.path("logs.log"),
                                   repo.path("not-there-yet"), elsewhere,           repo.root,
                                   repo.path("build/")};
    auto result = VCS::gitUntracked(asked, link);
    EXPECT_EQ(result, (std::set<std::string>{repo.path("build/"), link + "/build/sub", repo.path("objs"),
                                             repo.path("logs.log")}));
    // "build" and "build/" are the same folder: the later of the two is the one given back.
    EXPECT_EQ(VCS::untracked(asked, VCS::git, repo.root), result);
    EXPECT_EQ(VCS::untracked({}, VCS::git, repo.root), std::set<std::string>{});
}

TEST(VCSTest, GitUntrackedAsksInBatches) {
    Repo repo;
    repo.file(".gitignore", "gen*/\n");
    std::vector<std::string> asked;
    for (int i = 0; i < 450; ++i) {
        std::string name = "gen" + std::to_string(1000 + i);
        std::filesystem::create_directories(repo.path(name));
        asked.push_back(repo.path(name));
    }
    std::filesystem::create_directories(repo.path("kept"));
    asked.push_back(repo.path("kept"));
    auto result = VCS::gitUntracked(asked, repo.root);
    EXPECT_EQ(result.size(), 450u);
    EXPECT_FALSE(result.count(repo.path("kept")));
}

TEST(VCSTest, FailingIgnoreCheckGivesTheEmptySet) {
    Repo repo;
    repo.file(".gitignore", "build/\n");
    std::filesystem::create_directories(repo.path("build"));
    TempDir bin;
    // git that fails the ignore check but answers the status check as the real one would.
    auto fake = bin.write("git",
                          "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = check-ignore ] && exit 128; done\n"
                          "exec /usr/bin/git \"$@\"\n",
                          0755);
    ScopedProgramOverride git("git", fake);
    EXPECT_EQ(VCS::gitUntracked({repo.path("build")}, repo.root), std::set<std::string>{});
}

TEST(VCSTest, MissingHgAndSvnGiveEmptyAnswers) {
    TempDir dir;
    std::filesystem::create_directories(dir / "w/.hg");
    std::filesystem::create_directories(dir / "w/.svn");
    ScopedProgramOverride noHg("hg", std::nullopt);
    ScopedProgramOverride noSvn("svn", std::nullopt);
    for (VCS vcs : {VCS(VCS::hg), VCS(VCS::svn)}) {
        SCOPED_TRACE(std::string(vcs.text()));
        EXPECT_EQ(vcs.tool(), std::nullopt);
        EXPECT_EQ(VCS::run({"status"}, vcs, 20), std::nullopt);
        EXPECT_EQ(VCS::runText({"status"}, vcs, 20), std::nullopt);
        EXPECT_EQ(VCS::facts(vcs, dir / "w", Date{0}), VCS::Facts{});
        EXPECT_EQ(VCS::untracked({dir / "w/build"}, vcs, dir / "w"), std::set<std::string>{});
    }
    EXPECT_EQ(VCS::run({"status"}, VCS::git, 20), std::nullopt) << "git never goes through run";
}

TEST(VCSTest, ToolIsLookedForAtTheUsualPlaces) {
    TempDir dir;
    auto fake = dir.write("hg", "#!/bin/sh\n", 0755);
    {
        ScopedProgramOverride o("hg", fake);
        EXPECT_EQ(VCS(VCS::hg).tool(), fake) << "the tool is found through the locator";
    }
    // On this machine neither is installed in the four folders unless a package put it there.
    for (const char* name : {"hg", "svn"}) {
        std::optional<std::string> expected;
        for (const char* folder : {"/opt/homebrew/bin/", "/usr/local/bin/", "/opt/local/bin/", "/usr/bin/"})
            if (!expected && ProgramLocator::isExecutableFile(std::string(folder) + name))
                expected = std::string(folder) + name;
        EXPECT_EQ(VCS::fromText(name)->tool(), expected) << name;
    }
}

TEST(VCSTest, HgFactsAskTheToolAsExpected) {
    TempDir dir;
    auto hg = fakeTool(dir, "hg",
                       "*' branch') printf 'default\\n';;\n"
                       "*' log '*) printf 'newest\\n\\nolder\\n';;\n"
                       "*' status -mard') printf 'M a\\nA b\\n\\n';;");
    ScopedProgramOverride o("hg", hg);
    auto facts = VCS::facts(VCS::hg, "/work copy", *parseISODate("2024-05-01T09:30:00Z"));
    EXPECT_EQ(facts, (VCS::Facts{"default", {"newest", "older"}, 2}));
    EXPECT_EQ(readText(dir / "hg.calls"),
              "--cwd\n/work copy\nbranch\n--end\n"
              "--cwd\n/work copy\nlog\n-d\n>2024-05-01\n-l\n30\n--template\n{desc|firstline}\\n\n--end\n"
              "--cwd\n/work copy\nstatus\n-mard\n--end\n");
}

TEST(VCSTest, HgUntrackedKeepsFoldersHoldingATrackedFile) {
    TempDir dir;
    struct Case {
        const char* filesAnswer;
        std::set<std::string> expected;
    } cases[] = {
        {"printf ' kept/file.txt \\nkeptfile\\n'; exit 0", {"/r/empty", "/r/keptfile", "/elsewhere/x"}},
        {"exit 1", {"/r/kept", "/r/empty", "/r/keptfile", "/elsewhere/x"}},
        {"exit 255", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filesAnswer);
        std::filesystem::remove(dir / "hg.calls");
        auto hg =
            fakeTool(dir, "hg", std::string("'--cwd /r root') echo /r;;\n'--cwd /r files '*) ") + c.filesAnswer + ";;");
        ScopedProgramOverride o("hg", hg);
        EXPECT_EQ(VCS::untracked({"/r/kept", "/r/empty", "/r/keptfile", "/elsewhere/x"}, VCS::hg, "/r"), c.expected);
        EXPECT_EQ(readText(dir / "hg.calls"),
                  "--cwd\n/r\nroot\n--end\n--cwd\n/r\nfiles\n--\npath:kept\npath:empty\npath:keptfile\npath:/elsewhere/"
                  "x\n--end\n");
    }
    // Not a working copy: nothing else is asked.
    std::filesystem::remove(dir / "hg.calls");
    ScopedProgramOverride o("hg", fakeTool(dir, "hg", "'--cwd /r root') exit 255;;"));
    EXPECT_EQ(VCS::untracked({"/r/a"}, VCS::hg, "/r"), std::set<std::string>{});
    EXPECT_EQ(readText(dir / "hg.calls"), "--cwd\n/r\nroot\n--end\n");
}

TEST(VCSTest, SvnFactsAndUntracked) {
    TempDir dir;
    auto svn = fakeTool(
        dir, "svn",
        "'info --show-item relative-url -- /r') echo '^/project/branches/topic/src';;\n"
        "'status -q -- /r') printf 'M       a\\nA       b\\n\\n';;\n"
        "'info --show-item wc-root -- /r') echo /r;;\n"
        "'status --depth=empty --no-ignore -- '*) printf '?       /r/new\\nI       /r/build \\nM       /r/src\\n"
        "?       /r/not asked\\n!\\n';;");
    ScopedProgramOverride o("svn", svn);
    EXPECT_EQ(VCS::facts(VCS::svn, "/r", Date{0}), (VCS::Facts{"topic", {}, 2}));
    EXPECT_EQ(VCS::untracked({"/r/new", "/r/build", "/r/src", "/r/gone", "-r/opt"}, VCS::svn, "/r"),
              (std::set<std::string>{"/r/new", "/r/build"}));
    std::string calls = readText(dir / "svn.calls");
    EXPECT_NE(calls.find("status\n--depth=empty\n--no-ignore\n--\n/r/new\n/r/build\n/r/src\n/r/gone\n-r/opt\n--end\n"),
              std::string::npos)
        << calls;
}

TEST(VCSTest, SvnBranchFromTheRelativeURL) {
    struct Case {
        const char* url;
        std::optional<std::string> branch;
    } cases[] = {
        {"^/trunk/src", "trunk"},
        {"^/project/trunk", "trunk"},
        {"^/branches/topic/src", "topic"},
        {"^/project/branches/topic", "topic"},
        {"^/tags/1.0", "1.0"},
        {"^/project/branches", "branches"},
        {"^/branches/x/tags/y", "x"},
        {"^/project/lib", "lib"},
        {"^", ""},
        {"^/", ""},
        {"", std::nullopt},
        {"///", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(VCS::svnBranch(c.url), c.branch) << c.url;
}

TEST(VCSTest, SvnRootOnlyGivesNoBranch) {
    TempDir dir;
    ScopedProgramOverride o("svn", fakeTool(dir, "svn", "'info --show-item relative-url -- /r') echo '^';;"));
    EXPECT_EQ(VCS::facts(VCS::svn, "/r", Date{0}).branch, std::nullopt);
}
