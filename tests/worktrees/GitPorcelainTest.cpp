/*
 * Checks the readers of git's machine-readable output against fixed strings, without running git:
 * quoted file names, worktree blocks and status entries. Unquoting matters to the other two as
 * well, since names and lock reasons can arrive in quotes.
 */
#include "worktrees/GitPorcelain.hpp"

#include <gtest/gtest.h>

using namespace tolvar;
using namespace std::string_literals;

TEST(GitPorcelain, QuotedNamesReadBack) {
    // Octal escapes stand for single bytes: \303\274 gives C3 BC, the UTF-8 form of one letter.
    // Malformed input comes back unchanged, quotes included: no closing quote, a digit that is not
    // octal, fewer than three digits, or a final quote that is itself escaped.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain.txt", "plain.txt"},
        {R"("a b.txt")", "a b.txt"},
        {R"("q\"x")", "q\"x"},
        {R"("tab\tx")", "tab\tx"},
        {R"("line\nbreak")", "line\nbreak"},
        {R"("back\\slash")", "back\\slash"},
        {R"("\303\274.txt")", "\xc3\xbc.txt"},
        {R"("unfinished)", R"("unfinished)"},
        {R"("bad\9")", R"("bad\9")"},
        {R"("short\30")", R"("short\30")"},
        {R"("trailing\")", R"("trailing\")"},
        {"\"\"", ""},
    };
    for (const auto& [quoted, name] : cases) EXPECT_EQ(GitPorcelain::unquoted(quoted), name) << quoted;
}

TEST(GitPorcelain, WorktreeBlocksInBothForms) {
    // The s suffix keeps the NULs inside the string; a plain literal would end at the first one.
    // Here fields end in NUL, so a path may hold a line break and quotes are taken as they are.
    const std::string nul =
        "worktree /r\0HEAD 111\0branch refs/heads/main\0\0"
        "worktree /r wt \"x\"\nnl\0HEAD 222\0branch refs/heads/feature/x\0locked because \"of\" x\0\0"
        "worktree /d\0HEAD 333\0detached\0locked\0prunable gitdir file points to non-existent location\0\0"s;
    auto blocks = GitPorcelain::worktreeBlocks(nul, true);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].branch, "main");
    EXPECT_EQ(blocks[1].path, "/r wt \"x\"\nnl");
    EXPECT_EQ(blocks[1].branch, "feature/x");
    EXPECT_EQ(blocks[1].locked, "because \"of\" x");
    EXPECT_EQ(blocks[2].branch, "(detached)");
    // Locked without a reason is an empty string, which differs from not being locked.
    EXPECT_EQ(blocks[2].locked, "");
    EXPECT_TRUE(blocks[2].prunable);

    // In the line form the reason is quoted and must be unquoted, and the last block ends without
    // a blank line.
    const std::string lines =
        "worktree /r\nHEAD 111\nbranch refs/heads/main\n\n"
        "worktree /w\nHEAD 222\nbranch refs/heads/x\nlocked \"because \\\"of\\\" x\"\n";
    blocks = GitPorcelain::worktreeBlocks(lines, false);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].locked, "because \"of\" x");
    EXPECT_FALSE(blocks[1].prunable);
}

TEST(GitPorcelain, StatusCountsChangesAndReadsNewEntries) {
    // The first line has one status column instead of two and still counts. A rename is one
    // change, and new entries are listed apart from the count.
    auto status = GitPorcelain::status("M a.txt\n M b.txt\nR  c -> d\n?? new.txt\n?? \"my file.txt\"\n?? dist/\n");
    EXPECT_EQ(status.changed, 3);
    EXPECT_EQ(status.untracked, (std::vector<std::string>{"new.txt", "my file.txt", "dist/"}));
    EXPECT_EQ(GitPorcelain::ignored("?? a\n!! .env\n!! \"my secret.env\"\n!! node_modules/\n"),
              (std::vector<std::string>{".env", "my secret.env", "node_modules/"}));
}
