/*
 * Checks how session files in JSON become index entries, how the index avoids reading them again,
 * and how the activity of child sessions is credited to their parents. The parsing test feeds
 * single texts through a helper. The refresh test keeps one index through several passes, because
 * the results of each pass depend on what the index remembers from the one before. The last test
 * needs no files, since childActivity works on a plain list of entries.
 */
#include <gtest/gtest.h>

#include "SessionFixtures.hpp"
#include "sessions/AppSessionIndex.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// The folder lives only as long as this call, so the returned entry has to stand on its own
// without the file.
std::optional<AppSessionIndex::Entry> parsed(const std::string& json) {
    TempDir dir;
    return AppSessionIndex::parse(dir.write("local_x.json", json));
}

}  // namespace

TEST(AppSessionIndex, ParsesWithTheFallbacksOfEachKey) {
    // A sessionId that is not text, a top level that is not an object and text that is not JSON
    // each give no entry at all, rather than one filled with fallbacks.
    EXPECT_FALSE(parsed(R"({"sessionId": 42})"));
    EXPECT_FALSE(parsed("[1]"));
    EXPECT_FALSE(parsed("not json"));

    auto bare = parsed(R"({"sessionId": "s1"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->title, "Untitled session");
    EXPECT_EQ(bare->cwd, "");
    EXPECT_EQ(bare->lastActive, Date{0});
    EXPECT_EQ(bare->lastUsed, Date{0});
    EXPECT_TRUE(bare->prs.empty());
    EXPECT_FALSE(bare->summary);
    EXPECT_FALSE(bare->parent);

    // Times in the file are milliseconds, so 1700000000000 becomes Date{1'700'000'000}. The second
    // link has neither branch nor url and is dropped, while the first is kept. The report is cut
    // at the return sign, and the blank before it goes too.
    auto e = parsed(R"({"sessionId":"s2","cliSessionId":"c2","cwd":"/w","title":"T","isArchived":true,"isStarred":true,
        "lastActivityAt":1700000000000,"lastFocusedAt":1700000600000,
        "prs":[{"prNumber":7,"branch":"fix","url":"https://x/7"},{"prNumber":8}],
        "lastTurnReport":"Done \u23CE more","spawnedFrom":{"other":1},"forkedFromSessionId":"p"})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->lastActive, Date{1'700'000'000});
    EXPECT_EQ(e->lastUsed, Date{1'700'000'600});
    ASSERT_EQ(e->prs.size(), 1u);
    EXPECT_EQ(e->prs[0], (AppSessionIndex::PRLink{7, "https://x/7", "fix"}));
    EXPECT_EQ(e->summary, "Done");
    EXPECT_EQ(e->parent, "p") << "spawnedFrom without a text sessionId";
    EXPECT_TRUE(e->archived);
    EXPECT_TRUE(e->starred);
    EXPECT_EQ(e->cliSessionId, "c2");

    // Without lastActivityAt the creation time is used: 5000 milliseconds give Date{5}.
    EXPECT_EQ(parsed(R"({"sessionId":"s","createdAt":5000})")->lastActive, Date{5});
    // These links have no url and are dropped, but the entry itself still parses, in spite of the
    // stray 2 in the list and the number written as text below.
    EXPECT_TRUE(parsed(R"({"sessionId":"s","prs":[{"prNumber":1,"branch":"b"},2]})")->prs.empty());
    EXPECT_TRUE(parsed(R"({"sessionId":"s","prs":[{"prNumber":"1","branch":"b"}]})")->prs.empty());
    // A summary is cut to 300 characters.
    std::string long500(500, 'a');
    EXPECT_EQ(parsed(R"({"sessionId":"s","lastTurnReport":")" + long500 + "\"}")->summary, std::string(300, 'a'));
}

TEST(AppSessionIndex, RefreshReadsOnlyNewOrChangedFiles) {
    SessionHome home;
    // The first three names fit the pattern, "local_" at the start and ".json" at the end, also
    // inside a subfolder. The other three fail on the suffix, the prefix and the case of the
    // extension.
    home.appSession("a/local_one.json", R"({"sessionId":"one","lastActivityAt":1000})");
    home.appSession("local_two.json", R"({"sessionId":"two","lastActivityAt":2000})");
    home.appSession("local_bad.json", R"({"sessionId":42})");
    home.appSession("local_x.json.bak", R"({"sessionId":"bak"})");
    home.appSession("session.json", R"({"sessionId":"plain"})");
    home.appSession("local_y.JSON", R"({"sessionId":"upper"})");

    AppSessionIndex index;
    EXPECT_FALSE(index.present());
    auto entries = index.refresh(home.roots().claudeApp);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, "two") << "newest first";
    EXPECT_EQ(entries[1].id, "one");
    // The bad file costs a read as well: it has to be parsed once before it is known to give no
    // entry.
    EXPECT_EQ(index.reads(), 3);
    EXPECT_EQ(*index.present(), (std::set<std::string>{"local_bad", "local_one", "local_two"}));
    EXPECT_EQ(index.known().size(), 3u) << "the bad file is remembered without an entry";

    EXPECT_EQ(index.refresh(home.roots().claudeApp), entries);
    EXPECT_EQ(index.reads(), 3) << "nothing changed, nothing read";

    // One file changes, so the count goes from 3 to 4. Its activity falls from 2000 to 500, which
    // puts "one" with 1000 in front.
    home.appSession("local_two.json", R"({"sessionId":"two","lastActivityAt":500})", Date{1'700'000'100});
    entries = index.refresh(home.roots().claudeApp);
    EXPECT_EQ(index.reads(), 4);
    EXPECT_EQ(entries[0].id, "one");

    // A missing folder resets present() to no value, which is different from a set with nothing in
    // it.
    EXPECT_TRUE(index.refresh(home.dir / "missing").empty());
    EXPECT_FALSE(index.present());
}

TEST(AppSessionIndex, ChildActivityTakesTheLatestLiveChildOfEachParent) {
    auto child = [](std::string id, std::optional<std::string> parent, double used, bool archived = false) {
        AppSessionIndex::Entry e;
        e.id = std::move(id);
        e.parent = std::move(parent);
        // The two times lie ten seconds apart so that the expected dates show which one is used:
        // lastUsed.
        e.lastActive = Date{used - 10};
        e.lastUsed = Date{used};
        e.archived = archived;
        return e;
    };
    // For "p" the times are 100, 300 and 900; the 900 belongs to an archived child, so 300 wins.
    // An entry that names itself as its parent is left out.
    auto map = AppSessionIndex::childActivity({child("a", "p", 100), child("b", "p", 300), child("c", "p", 900, true),
                                               child("self", "self", 500), child("q1", "q", 50)});
    EXPECT_EQ(map, (std::map<std::string, Date>{{"p", Date{300}}, {"q", Date{50}}}));
}
