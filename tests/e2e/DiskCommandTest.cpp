// `tolvar disk` as a person types it: the real executable against a fixture home of its own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "../sessions/SessionFixtures.hpp"
#include "TempHome.hpp"
#include "WorktreeRepo.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "platform/FileIO.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

namespace fs = std::filesystem;

struct Answer {
    int status = -1;
    std::string out;
    std::string err;
};

std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

class DiskCommand : public ::testing::Test {
protected:
    TempDir tolvarHome;
    SessionHome user;  // the person's home folder
    WorktreeRepo repo;
    TempDir scratch;
    std::string cards = tolvarHome / "work-cards.json";

    void SetUp() override {
        // A pip cache of 80 MB that takes real blocks, and a folder under the smallest spot size.
        ASSERT_EQ(sh("mkdir -p " + WorktreeRepo::q(user.dir / ".cache/pip") + " " +
                     WorktreeRepo::q(user.dir / ".npm/_cacache") + " && fallocate -l 80M " +
                     WorktreeRepo::q(user.dir / ".cache/pip/wheel.bin") + " && fallocate -l 1M " +
                     WorktreeRepo::q(user.dir / ".npm/_cacache/small.bin")),
                  0);
        const std::string tree = repo.add("fix-cart", true);
        user.transcript("-shop", "s1", {userLine("fix the cart", tree)}, Date::now() - 600);
        user.dir.write(".claude/settings.json", "{}");
        ASSERT_TRUE(writeFileAtomically(cards, R"({"cards":[],"folders":[]})"));
    }

    Answer disk(const std::vector<std::string>& extraEnv = {}) {
        const std::string out = scratch / "out", err = scratch / "err";
        std::vector<std::string> env{"HOME=" + user.dir.path(), "TOLVAR_HOME=" + tolvarHome.path(),
                                     "PATH=/usr/bin:/bin", "LANG=C", "TZ=UTC"};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string binary = TOLVAR_BINARY, word = "disk";
        char* argv[] = {binary.data(), word.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        Answer a;
        if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data()) == 0) {
            int raw = 0;
            while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
            a.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        a.out = readFile(out).value_or("");
        a.err = readFile(err).value_or("");
        return a;
    }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The lines of one section: those after the line that begins with `heading`, up to the next line
// that does not begin with two blanks.
std::vector<std::string> section(const std::string& text, const std::string& heading) {
    std::vector<std::string> lines;
    size_t at = text.find("\n" + heading);
    if (at == std::string::npos) return lines;
    at = text.find('\n', at + 1);
    while (at != std::string::npos && text.compare(at + 1, 2, "  ") == 0) {
        size_t end = text.find('\n', at + 1);
        lines.push_back(text.substr(at + 1, end - at - 1));
        at = end;
    }
    return lines;
}

size_t countWith(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return has(l, part); }));
}

// Sets the modification time of the entry and of everything in it (links not followed).
void backdate(const std::string& path, const std::string& when) {
    WorktreeRepo::run("find " + WorktreeRepo::q(path) + " -exec touch -h -d " + WorktreeRepo::q(when) + " {} +");
}

}  // namespace

TEST_F(DiskCommand, TellsWhereTheSpaceGoesFromTheCacheTheSecondTimeAndChangesNothingElse) {
    const auto before = entries(tolvarHome.path());
    const auto cardsBefore = readFile(cards);
    struct stat cardsStat {};
    ASSERT_EQ(::stat(cards.c_str(), &cardsStat), 0);

    const Answer first = disk();
    EXPECT_EQ(first.status, 0) << first.err;
    const std::string& o = first.out;
    EXPECT_TRUE(std::regex_search(
        o, std::regex(R"(^Really free: \d+\.\d GB\n)")))  // nothing here is purgeable: no second figure
        << o;
    EXPECT_FALSE(has(o, "purge")) << o;
    std::smatch walked;
    ASSERT_TRUE(std::regex_search(
        o, walked, std::regex(R"(\nMeasured in \d+\.\d s \((\d+) folders walked, the rest from saved sizes\)\n)")))
        << o;
    EXPECT_GT(std::stoi(walked[1]), 0);
    EXPECT_TRUE(has(o, "\n\nBig folders:\n")) << o;
    EXPECT_TRUE(std::regex_search(o, std::regex(R"(\n +0\.1 GB  pip cache\n)"))) << o;
    EXPECT_FALSE(has(o, "npm cache")) << "under 0.05 GB";
    EXPECT_TRUE(has(o, "\n\nWorktrees:\n")) << o;
    EXPECT_TRUE(std::regex_search(o, std::regex(R"(\n +\d+\.\d GB  shop worktrees \(1\)\n)"))) << o;
    EXPECT_TRUE(
        has(o, "\n\nFinished (merged, nothing changed, idle an hour): 0, packages and builds 0.0 GB (frees 0.0 GB)\n"))
        << o;
    EXPECT_TRUE(has(o, "\nCould be removed whole: 0, 0.0 GB (frees 0.0 GB)\n")) << o;
    // The merged worktree gets a card in memory only; the saved store stays empty.
    EXPECT_TRUE(std::regex_search(
        o,
        std::regex(R"(\n\nMemory cards: 0 saved \(1 with this round\), \d+\.\d\d s to bring up to date\. Work log: )" +
                   tolvarHome.path() + "/WORK-LOG.md\n")))
        << o;
    EXPECT_TRUE(std::regex_search(o, std::regex(R"(\nOther work \(outside worktrees\): \d+ folders, \d+\.\d\d s\n)")))
        << o;
    EXPECT_TRUE(has(o, "\nAI agents found on this computer: ")) << o;
    EXPECT_TRUE(has(o,
                    "\nPackages and builds cleared automatically (config.json: tidy.worktreeBuilds: Alert me):\n  nothing: "
                    "no finished worktree holds packages or build output\n"))
        << o;
    EXPECT_TRUE(has(o, "\nRemoved automatically (config.json: tidy.mergedWorktrees: Alert me):\n")) << o;
    EXPECT_TRUE(has(o, "in its disk rounds, 15 minutes after it starts and then every 6 hours.\n")) << o;
    EXPECT_FALSE(has(o, "PROFILE")) << o;
    EXPECT_FALSE(has(o, "Mac")) << o;

    const Answer again = disk();
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(has(again.out, " (0 folders walked, the rest from saved sizes)\n")) << again.out;

    // Only the size cache is written, and git's kept answers when there were answers to keep
    // (besides the session listing's own cache of what it read); the memory cards stay as they
    // were and nothing else appears (no connection log: nobody was asked over the network).
    auto after = entries(tolvarHome.path());
    EXPECT_EQ(after.erase("disk-sizes.json"), 1u);
    after.erase("git-answers.json");
    after.erase("claude-code-sessions.json");
    EXPECT_EQ(after, before);
    EXPECT_EQ(readFile(cards), cardsBefore);
    struct stat cardsAfter {};
    ASSERT_EQ(::stat(cards.c_str(), &cardsAfter), 0);
    EXPECT_EQ(cardsAfter.st_mtim.tv_sec, cardsStat.st_mtim.tv_sec);
    EXPECT_EQ(cardsAfter.st_mtim.tv_nsec, cardsStat.st_mtim.tv_nsec);
    auto saved = parseJSON(readFile(tolvarHome / "disk-sizes.json").value_or(""));
    ASSERT_TRUE(saved && saved->contains("entries"));
    EXPECT_TRUE((*saved)["entries"].contains(user.dir / ".cache/pip"));
}

TEST_F(DiskCommand, AnUnreadableSizeCacheStillAnswersAndExitsZero) {
    ASSERT_TRUE(writeFileAtomically(tolvarHome / "disk-sizes.json", "{not json"));
    const Answer a = disk();
    EXPECT_EQ(a.status, 0);
    EXPECT_TRUE(has(a.out, "\nBig folders:\n")) << a.out;
}

// A Flutter project a coding session worked in, with five build caches of Flutter's own, all
// older than a day: the three used last stay, the two used longest ago are listed as old.
TEST_F(DiskCommand, ListsTheOldFlutterBuildCachesOfAProjectACodingSessionWorkedIn) {
    const std::string app = user.dir / "code/app";
    const std::string caches = app + "/.dart_tool/flutter_build";
    std::string make = "mkdir -p " + WorktreeRepo::q(caches) + " && touch " + WorktreeRepo::q(app + "/pubspec.yaml");
    for (int i = 1; i <= 5; ++i) {
        const std::string cache = caches + "/" + std::string(31, '0') + std::to_string(i);
        make += " && mkdir " + WorktreeRepo::q(cache) + " && fallocate -l 30M " + WorktreeRepo::q(cache + "/app.dill");
    }
    WorktreeRepo::run(make);
    for (int i = 1; i <= 5; ++i)  // the first is the one used longest ago
        backdate(caches + "/" + std::string(31, '0') + std::to_string(i), std::to_string(20 - i) + " days ago");
    user.transcript("-code-app", "s2", {userLine("fix the layout", app)}, Date::now() - 3600);

    const Answer a = disk();
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_TRUE(std::regex_search(a.out, std::regex(R"(\n +0\.1 GB  app: 2 old Flutter build caches\n)"))) << a.out;
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(isDirectory(caches + "/" + std::string(31, '0') + std::to_string(i)));
}

// Worktrees of two repositories made side by side in one folder: one group for each repository,
// named after it, never one group of the folder that counts them together.
TEST_F(DiskCommand, WorktreesOfTwoRepositoriesInOneFolderAreGroupedByRepository) {
    const std::string second = repo.add("fix-menu", false);
    const std::string blog = repo.root + "/blog", post = repo.root + "/new-post";
    WorktreeRepo::run("git init -q -b main " + WorktreeRepo::q(blog) + " && cd " + WorktreeRepo::q(blog) +
                      " && git config user.name Tester && git config user.email tester@example.invalid && echo b > "
                      "b.txt && git add . && git commit -q -m first && git worktree add -q -b new-post " +
                      WorktreeRepo::q(post));
    user.transcript("-shop-menu", "s3", {userLine("fix the menu", second)}, Date::now() - 600);
    user.transcript("-blog", "s4", {userLine("write a post", post)}, Date::now() - 600);

    const Answer a = disk();
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_TRUE(std::regex_search(a.out, std::regex(R"(\n +\d+\.\d GB  shop worktrees \(2\)\n)"))) << a.out;
    EXPECT_TRUE(std::regex_search(a.out, std::regex(R"(\n +\d+\.\d GB  blog worktrees \(1\)\n)"))) << a.out;
    EXPECT_FALSE(has(a.out, "worktrees (3)")) << a.out;
}

// With TOLVAR_PROFILE the memory cards are brought up to date a second time and both rounds are
// timed on one line, between the other-work lines and the agents line.
TEST_F(DiskCommand, ProfilingTimesASecondRoundOfTheMemoryCards) {
    const Answer a = disk({"TOLVAR_PROFILE=1"});
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_TRUE(std::regex_search(
        a.out, std::regex(R"(\nPROFILE cards: first round \d+\.\d{3} s, a later round \d+\.\d{3} s \(\d+ app )"
                          R"(sessions, \d+ agent files read once\)\nAI agents found on this computer: )")))
        << a.out;
    EXPECT_TRUE(has(a.out, "\nPROFILE on-its-own checks (sessions and file dates in ")) << a.out;
}

// Finished worktrees that the plan keeps (made just now) are not counted as ones that could be
// removed, and a merged worktree with nothing else in it that changed in the last hour is listed
// as kept, not as "nothing". The counts above agree with the rows below them.
TEST_F(DiskCommand, TheCountsAgreeWithTheRowsWhenEveryFinishedWorktreeIsHeld) {
    for (const std::string name : {"a-held", "b-held", "c-held"}) {
        const std::string tree = repo.add(name, true);
        WorktreeRepo::run("mkdir -p " + WorktreeRepo::q(tree + "/node_modules/pad") + " && fallocate -l 12M " +
                          WorktreeRepo::q(tree + "/node_modules/pad/index.js"));
        // Quiet for two hours: its files, its folder and git's own files for it.
        backdate(tree, "2 hours ago");
        backdate(repo.repo + "/.git/worktrees/" + name, "2 hours ago");
    }
    const Answer a = disk();
    EXPECT_EQ(a.status, 0) << a.err;
    const std::string& o = a.out;
    std::smatch finished, whole;
    ASSERT_TRUE(std::regex_search(o, finished, std::regex(R"(\nFinished \(merged, nothing changed, idle an hour\): (\d+),)")))
        << o;
    ASSERT_TRUE(std::regex_search(o, whole, std::regex(R"(\nCould be removed whole: (\d+), )"))) << o;
    EXPECT_EQ(finished[1], "3") << o;
    EXPECT_EQ(whole[1], "0") << o;

    const auto clearing = section(o, "Packages and builds cleared automatically (");
    const auto removing = section(o, "Removed automatically (");
    // Every finished worktree has its row where its builds would be cleared, each kept for now.
    EXPECT_EQ(clearing.size(), 3u) << o;
    EXPECT_EQ(countWith(clearing, ": kept: made "), 3u) << o;
    // As many "would be removed" rows as could be removed; the held ones and the worktree that
    // changed in the last hour are kept rows, and there is no "nothing" line.
    EXPECT_EQ(countWith(removing, "would be removed"), 0u) << o;
    EXPECT_EQ(countWith(removing, ": kept: "), 4u) << o;
    EXPECT_EQ(countWith(removing, "fix-cart: kept: changed in the last hour"), 1u) << o;
    EXPECT_EQ(countWith(removing, "nothing:"), 0u) << o;
}
