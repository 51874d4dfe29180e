/*
 * Checks the day of notice that passes between announcing an item and tidying it. Each round takes
 * the ids that are due, those due soon and the current time; it notes new ids in the warned map,
 * drops those of its kind that are no longer listed and returns what is fresh and what is ready.
 * Times are passed in, so a day goes by without waiting. The rest covers the wording of the notice
 * and the stored form.
 */
#include <gtest/gtest.h>

#include "TempHome.hpp"
#include "cleanup/TidySoon.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

using Kind = TidySoon::Item::Kind;
// A fixed start, so each limit can be tested to the second.
const Date t0{1'800'000'000};

TidySoon::Item item(std::string id, Kind kind, Date due) { return TidySoon::Item{std::move(id), kind, "t", "/f", due}; }

}  // namespace

TEST(TidySoon, AnItemIsReadyOnlyAFullDayAfterItWasAnnounced) {
    TidySoon soon;
    // The first list holds ids already due, the second those due soon. Both are announced, but
    // neither is ready in the same round.
    auto first = soon.round(Kind::session, {"session:A"}, {"session:B"}, t0);
    EXPECT_EQ(first.fresh, (std::vector<std::string>{"session:A", "session:B"}));
    EXPECT_TRUE(first.ready.empty());
    // One second short of the day; the next round, at exactly 86,400 seconds, is enough. B has had
    // its notice by then too, but it is still in the soon list and so not ready.
    EXPECT_TRUE(soon.round(Kind::session, {"session:A"}, {"session:B"}, t0 + 86399).ready.empty());
    auto later = soon.round(Kind::session, {"session:A"}, {"session:B"}, t0 + 86400);
    EXPECT_EQ(later.ready, std::set<std::string>{"session:A"});
    EXPECT_TRUE(later.fresh.empty());
    // B was announced while only soon: ready as soon as it is due.
    EXPECT_EQ(soon.round(Kind::session, {"session:B"}, {}, t0 + 90000).ready, std::set<std::string>{"session:B"});
}

TEST(TidySoon, LeavingTheListsStartsANewDayOfNoticeForThatKindOnly) {
    TidySoon soon;
    soon.round(Kind::session, {"session:A"}, {}, t0);
    soon.round(Kind::worktree, {"worktree:W"}, {}, t0);
    // An empty round means that nothing of this kind is listed any more, so W loses its notice.
    soon.round(Kind::worktree, {}, {}, t0 + 10);
    EXPECT_TRUE(soon.warned.count("session:A")) << "a round of the other kind leaves it alone";
    EXPECT_FALSE(soon.warned.count("worktree:W"));
    soon.round(Kind::session, {}, {}, t0 + 20);
    // A full day after the first notice, yet A left the lists at 20 seconds, so the count starts
    // again. The repeated id is announced once.
    auto back = soon.round(Kind::session, {"session:A", "session:A"}, {}, t0 + 86400);
    EXPECT_EQ(back.fresh, std::vector<std::string>{"session:A"}) << "announced again, once";
    EXPECT_TRUE(back.ready.empty());
}

TEST(TidySoon, EarliestIsADayAfterTheAnnouncement) {
    TidySoon soon;
    // An id that was not announced counts as if its notice were given now.
    EXPECT_EQ(soon.earliest("session:x", t0), t0 + 86400);
    soon.round(Kind::session, {"session:x"}, {}, t0);
    // The day runs from the announcement at t0, not from the time of asking 5,000 seconds later.
    EXPECT_EQ(soon.earliest("session:x", t0 + 5000), t0 + 86400);
    soon.forget("session:x");
    EXPECT_FALSE(soon.warned.count("session:x"));
}

TEST(TidySoon, TheNoticeText) {
    const std::string keep = ". To keep any of them: Tolvar's menu \u2192 Tidying soon.";
    EXPECT_EQ(
        TidySoon::text({item("session:a", Kind::session, t0 + 36000), item("worktree:b", Kind::worktree, t0 + 40000),
                        item("worktree:c", Kind::worktree, t0 + 50000)},
                       t0),
        "Tidying soon, tomorrow at the earliest: 1 Claude Code session (archived, restorable) and 2 merged "
        "worktrees (removed; branch and conversation kept, WORK-LOG.md has the command that brings it back)" +
            keep);
    // Hours are turned into the nearest number of days: 35.9 / 24 is just under 1.5 and gives one,
    // 36 / 24 is 1.5 and gives two, and 60 / 24 is 2.5 and gives three. One day or less, even an
    // overdue item, reads as tomorrow.
    struct {
        double hours;
        const char* words;
    } cases[] = {{-5, "tomorrow at the earliest"},
                 {35.9, "tomorrow at the earliest"},
                 {36, "in about 2 days"},
                 {59, "in about 2 days"},
                 {60, "in about 3 days"}};
    // The second item, due in 100 hours, would read as about 4 days, so the earliest item sets the
    // wording.
    for (const auto& c : cases)
        EXPECT_EQ(TidySoon::text({item("session:a", Kind::session, t0 + c.hours * 3600),
                                  item("session:b", Kind::session, t0 + 100 * 3600)},
                                 t0),
                  std::string("Tidying soon, ") + c.words + ": 2 Claude Code sessions (archived, restorable)" + keep)
            << c.hours;
}

TEST(TidySoon, FileAndItemForms) {
    TempDir dir;
    TidySoon soon;
    soon.round(Kind::session, {"session:a"}, {}, Date{1000.5});
    ASSERT_TRUE(soon.save(dir / "tidy-soon.json").ok());
    EXPECT_EQ(*parseJSON(*readFile(dir / "tidy-soon.json")), json({{"warned", {{"session:a", 1000.5}}}}));
    EXPECT_EQ(TidySoon::load(dir / "tidy-soon.json"), soon);
    // An object without the key, a time that is not a number and a missing file each load as an
    // empty state, not as an error.
    EXPECT_EQ(TidySoon::load(dir.write("a.json", "{}")), TidySoon{});
    EXPECT_EQ(TidySoon::load(dir.write("b.json", R"({"warned":{"x":"soon"}})")), TidySoon{});
    EXPECT_EQ(TidySoon::load(dir / "missing.json"), TidySoon{});

    auto i = item("session:cli:a:b", Kind::session, Date{1'700'000'000});
    // Only the first colon separates the kind from the key, so later colons stay in the key.
    EXPECT_EQ(i.key(), "cli:a:b");
    EXPECT_EQ(item("nocolon", Kind::session, t0).key(), "");
    json j = i;
    EXPECT_EQ(j["kind"], "session");
    EXPECT_EQ(j["due"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(decodeJSON<TidySoon::Item>(j), i);
    // An unknown kind makes the decoding fail; it is not replaced by a default.
    j["kind"] = "folder";
    EXPECT_FALSE(decodeJSON<TidySoon::Item>(j));
}
