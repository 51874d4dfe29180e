/*
 * Saves lists of slowed processes in a temporary folder and loads them again, checking the round
 * trip, the file's permissions and what happens to text that can't be read. load gives back a
 * plain list, so an absent file and an unreadable one both come out empty. What tells them apart
 * is the .unreadable file left beside the path.
 */
#include "sampling/SlowedStore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TempHome.hpp"
#include "foundation/Files.hpp"

using namespace tolvar;
using tolvar::test::TempDir;

TEST(SlowedStore, WhatIsSavedReadsBackTheSameForTheUserAlone) {
    TempDir dir;
    const std::string path = dir / "slowed.json";
    EXPECT_TRUE(SlowedStore::load(path).empty()) << "no file: nothing slowed";
    // The second entry has zero priorities and no threads, so empty and zero values must survive
    // the trip too. The first one's io value is (2 << 13) | 6 = 16390.
    const std::vector<SlowedProcess> slowed{
        {ProcessRef{4242, 1'700'000'000},
         EarlierPriority{5, (2 << 13) | 6},
         {{4242, {5, (2 << 13) | 6}}, {4243, {3, 0}}}},
        {ProcessRef{77, 1'700'000'123}, EarlierPriority{0, 0}, {}},
    };
    ASSERT_TRUE(SlowedStore::save(path, slowed).ok());
    EXPECT_EQ(SlowedStore::load(path), slowed);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Saving an empty list has to replace the two entries already there, or they would load again.
    ASSERT_TRUE(SlowedStore::save(path, {}).ok());
    EXPECT_TRUE(SlowedStore::load(path).empty());
}

TEST(SlowedStore, AFileThatDoesNotReadIsMovedAsideNotOverwritten) {
    const std::string good = R"([{"pid":7,"start":100,"nice":0,"io":0,"threads":[{"tid":7,"nice":0,"io":0}]}])";
    struct Case {
        const char* what;
        std::string text;
        bool readable;
    } cases[] = {
        {"a whole list", good, true},
        {"not JSON", "[{", false},
        {"not a list", R"({"pid":7})", false},
        {"a missing start", R"([{"pid":7,"nice":0,"io":0,"threads":[]}])", false},
        {"a thread without its id", R"([{"pid":7,"start":100,"nice":0,"io":0,"threads":[{"nice":0,"io":0}]}])", false},
        {"threads that are not a list", R"([{"pid":7,"start":100,"nice":0,"io":0,"threads":3}])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.write("slowed.json", c.text);
        EXPECT_EQ(SlowedStore::load(path).size(), c.readable ? 1u : 0u);
        // Only a failed read may move the file; moving a good one would lose the list for the next
        // load.
        EXPECT_EQ(fileExists(path + ".unreadable"), !c.readable);
        if (!c.readable) {
            EXPECT_EQ(*readFile(path + ".unreadable"), c.text);
        }
    }
}
