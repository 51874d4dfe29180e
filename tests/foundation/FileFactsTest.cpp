/*
 * Exercises a cache that stores, under a path, a value together with a stamp of the file: seconds,
 * nanoseconds, size and inode. A lookup takes the stamp from disk or is handed one, and runs the
 * caller's reader only when the stored stamp does not match. Two counters, all reads and reads
 * since the last save, show what happened inside. Later tests drop entries by folder and carry the
 * cache through a JSON file. Where stamps are made up, the paths need not exist on disk.
 */
#include "foundation/FileFacts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <set>
#include <string>
#include <unordered_set>

#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"

using namespace tolvar;
using tolvar::test::TempDir;

namespace tolvar {
// A record value, as the owners of caches keep them.
struct Transcript {
    std::string title;
    long long bytes = 0;
    bool operator==(const Transcript&) const = default;
};
// Both converters are found by argument-dependent lookup, so they must stay in the namespace of
// Transcript. Their keys have to match, or a saved cache would not load again.
void to_json(json& j, const Transcript& t) { j = json{{"title", t.title}, {"bytes", t.bytes}}; }
void from_json(const json& j, Transcript& t) {
    ObjectReader f(j);
    f("title", t.title);
    f("bytes", t.bytes);
}
}  // namespace tolvar

namespace {

// Sets access and modification time to the same whole second, so the nanosecond part of a stamp is
// 0 and a test decides whether two files look equally old.
void setModified(const std::string& path, long seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes(path.c_str(), times);
}

}  // namespace

TEST(FileStamp, MatchesTheFilesStatus) {
    TempDir dir;
    std::string path = dir.write("a.txt", "hello");
    // Has to follow the write, which would set the time to now again.
    setModified(path, 1'700'000'000);
    auto stamp = FileStamp::of(path);
    ASSERT_TRUE(stamp);
    struct stat st {};
    ::stat(path.c_str(), &st);
    // 5 is the length of "hello"; the inode cannot be known beforehand, so it comes from stat.
    EXPECT_EQ(*stamp, (FileStamp{1'700'000'000, 0, 5, st.st_ino}));
    EXPECT_FALSE(FileStamp::of(dir / "missing").has_value());
    EXPECT_EQ(decodeJSON<FileStamp>(json(*stamp)), stamp);
    // A stamp without its inode is refused, not filled in with 0, which would make it match the
    // wrong file.
    EXPECT_FALSE(decodeJSON<FileStamp>(json{{"seconds", 1}, {"nanoseconds", 0}, {"size", 5}}).has_value());
    // Only the inode differs here, so this holds only if the inode goes into the hash.
    EXPECT_NE(std::hash<FileStamp>{}(*stamp), std::hash<FileStamp>{}(FileStamp{1'700'000'000, 0, 5, st.st_ino + 1}));
}

TEST(FileFacts, AnUnchangedFileIsReadOnce) {
    TempDir dir;
    std::string path = dir.write("a.txt", "one");
    FileFacts<std::string> cache;
    int calls = 0;
    auto read = [&] {
        ++calls;
        return *readFile(path);
    };
    EXPECT_EQ(cache.value(path, read), "one");
    EXPECT_EQ(cache.value(path, read), "one");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(cache.reads(), 1);
    // The one read has not been saved yet; the second lookup was a hit and adds to neither
    // counter.
    EXPECT_EQ(cache.unsaved(), 1);
    EXPECT_EQ(cache.count(), 1u);
}

// Changes one part of the stamp at a time: first the time with the size kept at 3 bytes, then the
// inode with size and time kept.
TEST(FileFacts, ANewStampMeansReadingAgain) {
    TempDir dir;
    std::string path = dir.write("a.txt", "one");
    setModified(path, 1'700'000'000);
    FileFacts<std::string> cache;
    auto read = [&] { return *readFile(path); };
    EXPECT_EQ(cache.value(path, read), "one");

    dir.write("a.txt", "two");  // same size
    setModified(path, 1'700'000'001);
    EXPECT_EQ(cache.value(path, read), "two");

    // Replaced by another file of the same size and time: the inode tells them apart.
    std::string other = dir.write("b.txt", "six");
    setModified(other, 1'700'000'001);
    // The rename carries the inode and time of b.txt over to a.txt's path, so size and time alone
    // would call the old value "two" still good.
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    EXPECT_EQ(cache.value(path, read), "six");
    EXPECT_EQ(cache.reads(), 3);
    // A new value replaces the old one under the same path, so three reads leave one entry.
    EXPECT_EQ(cache.count(), 1u);
}

// Without a file there is no stamp to compare later, so the value is handed back but not stored;
// the reader's results 1, 2, 3 come through one after the other.
TEST(FileFacts, MissingFilesAreReadEveryTimeAndNotCached) {
    TempDir dir;
    FileFacts<int> cache;
    int calls = 0;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cache.value(dir / "gone", [&] { return ++calls; }), i + 1);
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ(cache.reads(), 3);
    // Counts reads, not entries: it reaches 3 although the cache is empty.
    EXPECT_EQ(cache.unsaved(), 3);
}

TEST(FileFacts, TheLockIsNotHeldWhileReading) {
    TempDir dir;
    std::string a = dir.write("a", "1"), b = dir.write("b", "2");
    FileFacts<std::string> cache;
    // A reader that uses the cache itself would deadlock if the lock were held around it.
    std::string got = cache.value(a, [&] {
        // The entry for a is stored only after its reader returns, so the cache is still empty
        // here; b is stored during the read and a after it, which makes two.
        EXPECT_EQ(cache.count(), 0u);
        return "a+" + cache.value(b, [&] { return std::string("b"); });
    });
    EXPECT_EQ(got, "a+b");
    EXPECT_EQ(cache.count(), 2u);
}

// Uses the lookup that is handed a stamp, so no files are needed.
TEST(FileFacts, KeepDropsOnlyVanishedEntriesUnderTheFolder) {
    FileFacts<int> cache;
    FileStamp s{1, 0, 1, 1};
    for (const char* p : {"/a/x", "/a/y", "/a/sub/z", "/ab/x", "/b/x"}) cache.value(p, s, [] { return 1; });
    // Under /a only y is named, so x and sub/z go and 5 entries become 3. /ab/x begins with the
    // same letters but lies in another folder; a bare prefix comparison would drop it.
    cache.keep(std::set<std::string>{"/a/y"}, "/a");
    EXPECT_EQ(cache.count(), 3u);
    // Hits leave this at 0, which proves which three entries stayed, not just how many.
    int calls = 0;
    cache.value("/a/y", s, [&] { return ++calls; });
    cache.value("/ab/x", s, [&] { return ++calls; });
    cache.value("/b/x", s, [&] { return ++calls; });
    EXPECT_EQ(calls, 0);
    // The folder may end in a slash and the names may come in another kind of set. With nothing
    // named, /a/y goes too, leaving /ab/x and /b/x.
    cache.keep(std::unordered_set<std::string>{}, "/a/");
    EXPECT_EQ(cache.count(), 2u);
    EXPECT_EQ(cache.reads(), 5) << "keep changes no counter";
}

TEST(FileFacts, SaveAndLoadKeepEveryEntry) {
    TempDir dir;
    // The folder "caches" does not exist yet, so saving has to create it.
    std::string file = dir / "caches/claude-code-sessions.json";
    FileFacts<Transcript> cache;
    FileStamp s1{100, 5, 10, 7}, s2{200, 0, 20, 8};
    cache.value("/t/one.jsonl", s1, [] { return Transcript{"One", 10}; });
    cache.value("/t/two.jsonl", s2, [] { return Transcript{"Two", 20}; });
    ASSERT_TRUE(cache.save(file));
    EXPECT_EQ(cache.unsaved(), 0);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask keeps the permission bits alone: the owner may read and write, others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto j = parseJSON(*readFile(file));
    ASSERT_TRUE(j && j->is_array());
    ASSERT_EQ(j->size(), 2u);
    for (const auto& entry : *j) {
        EXPECT_TRUE(entry.contains("path") && entry.contains("stamp") && entry.contains("value"));
        EXPECT_EQ(entry.size(), 3u);
    }

    FileFacts<Transcript> loaded;
    EXPECT_TRUE(loaded.load(file));
    EXPECT_EQ(loaded.count(), 2u);
    // Loaded entries already stand in the file, so they do not count as unsaved.
    EXPECT_EQ(loaded.unsaved(), 0);
    int calls = 0;
    // On a miss the reader would give an empty Transcript, so a lost or altered stamp shows in the
    // value as well as in the count.
    EXPECT_EQ(loaded.value("/t/two.jsonl", s2,
                           [&] {
                               ++calls;
                               return Transcript{};
                           }),
              (Transcript{"Two", 20}));
    EXPECT_EQ(calls, 0);
}

TEST(FileFacts, LoadOnlyIntoAnEmptyCacheAndOnlyAWholeFile) {
    TempDir dir;
    std::string file = dir / "cache.json";
    {
        FileFacts<std::string> cache;
        cache.value("/x", FileStamp{1, 0, 1, 1}, [] { return std::string("x"); });
        ASSERT_TRUE(cache.save(file));
    }
    // A refused load leaves a filled cache as it was: its entry and its unsaved read both remain.
    FileFacts<std::string> busy;
    busy.value("/y", FileStamp{1, 0, 1, 2}, [] { return std::string("y"); });
    EXPECT_FALSE(busy.load(file));
    EXPECT_EQ(busy.count(), 1u);
    EXPECT_EQ(busy.unsaved(), 1);

    FileFacts<std::string> empty;
    // In the third text the first record is sound and the second has a number for its value;
    // neither may be taken. The others are no JSON, an object in place of the list, a stamp
    // without inode and a record without value. One cache serves all rounds because each failed
    // load leaves it empty.
    for (const char* broken : {"not json", R"({"path":"/x"})",
                               R"([{"path":"/x","stamp":{"seconds":1,"nanoseconds":0,"size":1,"inode":1},"value":"x"},
              {"path":"/z","stamp":{"seconds":1,"nanoseconds":0,"size":1,"inode":1},"value":5}])",
                               R"([{"path":"/x","stamp":{"seconds":1,"nanoseconds":0,"size":1},"value":"x"}])",
                               R"([{"path":"/x","stamp":{"seconds":1,"nanoseconds":0,"size":1,"inode":1}}])"}) {
        dir.write("broken.json", broken);
        EXPECT_FALSE(empty.load(dir / "broken.json")) << broken;
        EXPECT_EQ(empty.count(), 0u) << broken;
    }
    EXPECT_FALSE(empty.load(dir / "missing.json"));
}
