// `tolvar disk` as a person types it: the real executable against a fixture home of its own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

    Answer disk() {
        const std::string out = scratch / "out", err = scratch / "err";
        std::vector<std::string> env{"HOME=" + user.dir.path(), "TOLVAR_HOME=" + tolvarHome.path(),
                                     "PATH=/usr/bin:/bin", "LANG=C", "TZ=UTC"};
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
        o, std::regex(
               R"(^Really free: \d+\.\d GB \(the file manager: \d+\.\d GB, counting what the system may purge\)\n)")))
        << o;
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
