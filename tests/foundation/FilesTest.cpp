/*
 * Tries the file helpers on real files: a read with a size limit, moving a damaged store aside,
 * and a guarded write. The result of the read and the word on whether its bytes decode together
 * settle whether a store is left, moved to a free aside name or refused. The write goes through
 * the same choice in one call, with the decoding check passed in as a function.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TempHome.hpp"
#include "foundation/Files.hpp"

using namespace tolvar;
using tolvar::test::modeOf;
using tolvar::test::shOut;
using tolvar::test::TempDir;

TEST(Files, ReadsAndDatesThroughTheBoundedRead) {
    TempDir dir;
    std::string f = dir.write("status.json", "two");
    EXPECT_EQ(readFile(f), "two");
    // Three bytes against a limit of two give nothing at all, not the first two bytes.
    EXPECT_FALSE(readFile(f, 2)) << "larger than asked for: nothing";
    EXPECT_FALSE(readFile(dir / "nope"));
    EXPECT_TRUE(lastModified(f));
    EXPECT_FALSE(lastModified(dir / "nope"));
    // A link to a missing target still occupies its name, so it counts as existing, though not as
    // a folder.
    ASSERT_EQ(::symlink((dir / "nope").c_str(), (dir / "dangling").c_str()), 0);
    EXPECT_TRUE(fileExists(dir / "dangling"));
    EXPECT_FALSE(isDirectory(dir / "dangling"));
    EXPECT_TRUE(isDirectory(dir.path()));
}

TEST(Files, ADamagedStoreIsMovedAsideWholeBesideEarlierCopiesAndASoundMissingOrUnreadableOneStays) {
    TempDir dir;
    std::string store = dir / "work-cards.json";
    enum class Found { nothing, file, folder };
    struct Case {
        const char* what;
        Found found;
        std::string content;
        std::size_t limit;
        // The caller's word on the bytes. It is false for the missing file and the folder too, yet
        // neither is moved.
        bool decodes;
        bool done;        // false: refused, nothing may be written
        bool movedAside;  // to ".unreadable.2": the earlier copy keeps its name
    } cases[] = {
        {"missing", Found::nothing, "", 100, false, true, false},
        {"sound", Found::file, "[1,2]", 100, true, true, false},
        {"does not decode", Found::file, "[1,", 100, false, true, true},
        {"too large to read", Found::file, "[1,2]", 3, false, true, true},
        {"cannot be read: a folder", Found::folder, "", 100, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the last case left, then takes the first aside name with an older copy, so a
        // move in any case has to find the next free name.
        shOut("rm -rf " + store + " " + store + ".unreadable*");
        dir.write("work-cards.json.unreadable", "an older damaged one");
        if (c.found == Found::file) dir.write("work-cards.json", c.content, 0600);
        if (c.found == Found::folder) {
            ASSERT_EQ(::mkdir(store.c_str(), 0700), 0);
        }
        // With a limit of 3 the five bytes of "[1,2]" are not read, and the store is moved
        // although its content is sound.
        FileRead read = readBounded(store, c.limit);
        std::string movedTo;
        EXPECT_EQ(moveAsideIfDamaged(store, read, c.decodes, &movedTo).ok(), c.done);
        EXPECT_EQ(fileExists(store), c.found != Found::nothing && !c.movedAside);
        EXPECT_EQ(readFile(asidePath(store)), "an older damaged one");
        EXPECT_EQ(readFile(asidePath(store) + ".2"), c.movedAside ? std::optional(c.content) : std::nullopt);
        // Stays empty unless a move took place, so a caller can tell from it whether there is a
        // copy to mention.
        EXPECT_EQ(movedTo, c.movedAside ? asidePath(store) + ".2" : "");
    }
    EXPECT_EQ(asidePath(store), dir / "work-cards.json.unreadable");
}

TEST(Files, WriteStoreWritesOnlyWhereNothingUnreadableStands) {
    TempDir dir;
    std::string store = dir / "tidy-soon.json";
    // For this test, bytes are sound when they begin with a brace; "damaged 1" does not.
    auto decodes = [](std::string_view bytes) { return bytes.starts_with("{"); };
    ASSERT_TRUE(writeStore(store, "{1}", decodes));
    EXPECT_EQ(readFile(store), "{1}");
    EXPECT_EQ(modeOf(store), 0600u);
    ASSERT_TRUE(writeStore(store, "{2}", decodes)) << "its own sound file is simply replaced";
    EXPECT_FALSE(fileExists(asidePath(store)));
    // Each round damages the store again. The copies land in ".unreadable", ".unreadable.2" and
    // ".unreadable.3", so the first has no number.
    for (int n = 1; n <= 3; ++n) {
        dir.write("tidy-soon.json", "damaged " + std::to_string(n), 0600);
        std::string movedTo;
        ASSERT_TRUE(writeStore(store, "{3}", decodes, ordinaryFileLimit, &movedTo));
        std::string expected = asidePath(store);
        if (n != 1) expected.append(".").append(std::to_string(n));
        EXPECT_EQ(movedTo, expected);
        EXPECT_EQ(readFile(expected), "damaged " + std::to_string(n)) << "no earlier copy is replaced";
        EXPECT_EQ(readFile(store), "{3}");
    }
    shOut("rm -f " + store);
    // Opening a pipe for reading normally waits for a writer, so a write that read the store
    // plainly would hang here.
    ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0);
    Outcome refused = writeStore(store, "{4}", decodes);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.why(), store + " is not a regular file; it is left as it is, not written over");
    struct stat st {};
    // lstat looks at the name itself, so a link put in its place would not pass for the pipe.
    ASSERT_EQ(::lstat(store.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
