// The drill's messages read strictly and write compactly in their field order.
#include <gtest/gtest.h>

#include "drill/DrillRequest.hpp"
#include "drill/DrillResult.hpp"
#include "foundation/JsonCoding.hpp"

namespace tolvar {
namespace {

// Holds each key that later tests erase or overwrite, so a failed decode can be blamed on that
// single edit. The numbers 1.5 and 45 are exact in binary, which lets the tests compare doubles
// with plain equality.
const char* kValid =
    R"({"since":"2026-01-02T03:04:05Z","candidates":[{"path":"/h/a","shallow":true,"at":"2026-01-02T03:05:00Z"}],
 "running":[],"writers":[],"droppedGB":1.5,"seconds":45,"slice":3,"home":"/h","roots":["/h"],"extra":1})";

// Dereferences the parse result unchecked, so kValid must stay well-formed JSON. Parsing anew on
// each call gives the caller its own copy to damage.
json validRequest() { return *parseJSON(kValid); }

TEST(DrillRequest, ReadsEveryKeyAndIgnoresExtras) {
    auto r = DrillRequest::decoded(kValid);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->candidates.size(), 1u);
    EXPECT_TRUE(r->candidates[0].shallow);
    EXPECT_EQ(r->droppedGB, 1.5);
    EXPECT_EQ(r->home, "/h");
}

TEST(DrillRequest, EveryMissingKeyOrWrongTypeMakesItUnreadable) {
    for (const char* key :
         {"since", "candidates", "running", "writers", "droppedGB", "seconds", "slice", "home", "roots"}) {
        // Starts from a full request on each pass; with one shared object, the second key's
        // failure could come from the first key's absence.
        auto j = validRequest();
        j.erase(key);
        EXPECT_FALSE(DrillRequest::decoded(j.dump())) << key;
    }
    struct Case {
        const char* key;
        json value;
    };
    // Each value is near to a valid one: a quoted number, a number for a date, a date with
    // fractional seconds, an app entry holding only a name, and a bare string where an array
    // belongs.
    for (const auto& c : std::vector<Case>{{"seconds", "45"},
                                           {"since", 12},
                                           {"since", "2026-01-02T03:04:05.5Z"},
                                           {"running", json::array({json{{"name", "x"}}})},
                                           {"roots", "/h"}}) {
        auto j = validRequest();
        j[c.key] = c.value;
        EXPECT_FALSE(DrillRequest::decoded(j.dump())) << c.key;
    }
    // Strictness reaches into array elements: the top-level keys are all present and only one
    // candidate's field is gone.
    auto j = validRequest();
    j["candidates"][0].erase("shallow");
    EXPECT_FALSE(DrillRequest::decoded(j.dump()));
}

TEST(DrillRequest, RoundTripsWithRunningAppsAndWriters) {
    auto r = *DrillRequest::decoded(kValid);
    // kValid leaves both lists empty, so they are filled here to make the round trip cover their
    // elements too.
    r.running = {{"Mail", "com.apple.mail"}};
    r.writers = {{"cc", 2.5}};
    auto text = r.encoded();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find('\n'), std::string::npos);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. Keys sorted by name would put "candidates" first.
    EXPECT_EQ(text->rfind("{\"since\":", 0), 0u);  // field order
    EXPECT_EQ(DrillRequest::decoded(*text), r);
}

TEST(DrillResult, EmptyResultHasEveryKeyButWhyAndDropsFractions) {
    // The constructor takes since before at. The .75 shows that fractions are cut, not rounded:
    // 1000.75 reads back as 1000, where rounding would give 1001.
    DrillResult r(Date{1000.75}, Date{2000.25});
    auto text = *r.encoded();
    auto j = *parseJSON(text);
    for (const char* key : {"at", "since", "leaves", "measured", "seconds", "partial"})
        EXPECT_TRUE(j.contains(key)) << key;
    EXPECT_FALSE(j.contains("why"));
    auto back = DrillResult::decoded(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->since, Date{1000});
    EXPECT_EQ(back->at, Date{2000});
}

TEST(DrillResult, LeavesAreRequiredWhyIsNot) {
    auto j = *parseJSON(*DrillResult(Date{0}, Date{0}).encoded());
    // An explicit null is accepted as well as an absent key. This decode passing also means the
    // next failure is due to leaves alone.
    j["why"] = nullptr;
    EXPECT_TRUE(DrillResult::decoded(j.dump()));
    j.erase("leaves");
    EXPECT_FALSE(DrillResult::decoded(j.dump()));
}

TEST(DrillResult, LeafKindsAndLevelsReadOnlyByTheirNames) {
    GrowthLeaf leaf;
    leaf.id = "1";
    leaf.kind = GrowthLeaf::Kind::protected_;
    leaf.verdict.level = GrowthVerdict::Level::keep;
    leaf.verdict.why = "in use";
    DrillResult r(Date{0}, Date{0});
    r.leaves = {leaf};
    auto text = *r.encoded();
    EXPECT_NE(text.find("\"kind\":\"protected\""), std::string::npos);
    EXPECT_EQ(DrillResult::decoded(text), r);
    auto j = *parseJSON(text);
    // A kind name outside the known set fails the whole decode; it does not fall back to a default
    // kind.
    j["leaves"][0]["kind"] = "shrunk";
    EXPECT_FALSE(DrillResult::decoded(j.dump()));
    // Parses the good text again, since the unknown kind left in j would fail the decode whatever
    // happened to appRunning.
    j = *parseJSON(text);
    j["leaves"][0].erase("appRunning");
    EXPECT_FALSE(DrillResult::decoded(j.dump()));
}

}  // namespace
}  // namespace tolvar

namespace tolvar {
namespace {

// The default level is one that permits deletion, so a leaf is refused only for what the test
// varies. Absent members and a one-entry list are separate cases.
GrowthLeaf leafOf(GrowthLeaf::Kind kind, double gb, std::optional<std::vector<std::string>> members,
                  GrowthVerdict::Level level = GrowthVerdict::Level::suggest) {
    GrowthLeaf leaf;
    leaf.kind = kind;
    leaf.path = "/h/a/b/c";
    leaf.gb = gb;
    leaf.members = std::move(members);
    leaf.verdict.level = level;
    return leaf;
}

TEST(GrowthLeaf, FreesDeletesAndCanDelete) {
    using K = GrowthLeaf::Kind;
    using L = GrowthVerdict::Level;
    // Four copies sharing 8 GB are 2 GB each; the first is kept, so deleting the other three frees
    // 6. With one member or none listed, nothing is freed.
    EXPECT_EQ(leafOf(K::copies, 8, std::vector<std::string>{"a", "b", "c", "d"}).freesGB(), 6);
    EXPECT_EQ(leafOf(K::copies, 8, std::vector<std::string>{"a"}).freesGB(), 0);
    EXPECT_EQ(leafOf(K::copies, 8, std::nullopt).freesGB(), 0);
    EXPECT_EQ(leafOf(K::protected_, 8, std::nullopt).freesGB(), 0);
    auto grew = leafOf(K::grew, 4, std::nullopt);
    // When privateGB is set it decides what is freed: 1.5, not the leaf's full 4.
    grew.privateGB = 1.5;
    EXPECT_EQ(grew.freesGB(), 1.5);
    EXPECT_EQ(grew.deletes(), std::vector<std::string>{"/h/a/b/c"});
    EXPECT_TRUE(grew.canDelete());
    grew.appRunning = true;
    EXPECT_FALSE(grew.canDelete());
    EXPECT_FALSE(leafOf(K::copies, 8, std::vector<std::string>{"a"}).canDelete());
    // The first member is the one kept, so the order of members decides what gets deleted.
    EXPECT_EQ(leafOf(K::copies, 8, std::vector<std::string>{"a", "b"}).deletes(), std::vector<std::string>{"b"});
    for (auto level : {L::yours, L::unknown, L::keep})
        EXPECT_FALSE(leafOf(K::grew, 1, std::nullopt, level).canDelete());
    auto grown = leafOf(K::grew, 1, std::nullopt);
    grown.newGB = 0.5;
    // grewGB wins over newGB when both are set: the growth is 2, neither 0.5 nor the sum of 2.5.
    grown.grewGB = 2;
    EXPECT_EQ(grown.growthGB(), 2);
}

}  // namespace
}  // namespace tolvar
