/*
 * Checks which address ranges of a maps listing count as the private code of one file, and that a
 * program goes on working after its own code pages were let go. The first test gives codeRanges a
 * fixed listing and compares addresses. The second calls settle() on the running test program and
 * then makes it do ordinary work.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/OwnPages.hpp"
#include "platform/ProcFS.hpp"

using namespace tolvar;

namespace {

// Holds near misses on purpose: the same path mapped writable (rwxp) or shared (r-xs), and a start
// address that is not hexadecimal (zz). The last line has no newline.
const char* const listing =
    "55d0c0a00000-55d0c0b00000 r--p 00000000 fd:01 1234   /usr/bin/tolvar\n"
    "55d0c0b00000-55d0c0f00000 r-xp 00100000 fd:01 1234   /usr/bin/tolvar\n"
    "55d0c0f00000-55d0c0f40000 r--p 00500000 fd:01 1234   /usr/bin/tolvar\n"
    "55d0c0f40000-55d0c0f42000 rw-p 00540000 fd:01 1234   /usr/bin/tolvar\n"
    "55d0c1000000-55d0c1021000 rw-p 00000000 00:00 0      [heap]\n"
    "7f0000000000-7f0000100000 r-xp 00028000 fd:01 99     /usr/lib/x86_64-linux-gnu/libc.so.6\n"
    "7f0000200000-7f0000201000 r-xp 00000000 fd:01 1234   /usr/bin/tolvar (deleted)\n"
    "7f0000300000-7f0000301000 rwxp 00000000 fd:01 1234   /usr/bin/tolvar\n"
    "7f0000400000-7f0000401000 r-xs 00000000 fd:01 1234   /usr/bin/tolvar\n"
    "garbage line\n"
    "zz-7f0000501000 r-xp 00000000 fd:01 1234   /usr/bin/tolvar\n"
    "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0      [stack]";

}  // namespace

TEST(OwnPages, OnlyThePrivateCodeOfTheNamedFileIsEverLetGo) {
    struct Case {
        const char* path;
        std::vector<ownPages::CodeRange> ranges;
    };
    const std::vector<Case> cases = {
        // Its code only: never its read-only data (relocated in place), its data or another file's.
        {"/usr/bin/tolvar", {{0x55d0c0b00000, 0x55d0c0f00000}}},
        {"/usr/lib/x86_64-linux-gnu/libc.so.6", {{0x7f0000000000, 0x7f0000100000}}},
        {"/usr/bin/tolvar (deleted)", {{0x7f0000200000, 0x7f0000201000}}},
        {"/usr/bin/other", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // A range needs both r-xp and the exact path. For /usr/bin/tolvar that leaves one of its
        // rows, 55d0c0b00000 to 55d0c0f00000; the deleted copy is found only when the suffix is
        // part of the path asked for.
        auto got = ownPages::codeRanges(listing, c.path);
        ASSERT_EQ(got.size(), c.ranges.size()) << c.path;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start, c.ranges[i].start) << c.path;
            EXPECT_EQ(got[i].end, c.ranges[i].end) << c.path;
        }
    }
    EXPECT_TRUE(ownPages::codeRanges("", "/usr/bin/tolvar").empty());
}

TEST(OwnPages, LettingGoOfItsOwnCodeLeavesTheProgramRunningAsBefore) {
    auto maps = procfs::readText("/proc/self/maps");
    ASSERT_TRUE(maps);
    std::string before = *maps;
    // This test program's code is let go while it runs; what follows runs from pages mapped again.
    EXPECT_GT(ownPages::settle(), 0u);
    auto again = procfs::readText("/proc/self/maps");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->empty());
    // Real work after settle(): pages that came back with other contents would show as a crash or
    // a wrong order.
    std::vector<int> sorted{3, 1, 2};
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{1, 2, 3}));
}
