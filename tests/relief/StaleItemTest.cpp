/*
 * Pins what a stale item says and how it is stored. The detail sentence is built from kind, idle
 * time, sizes and pids, while the risk sentence follows from the kind alone. Items are compared
 * field by field and must survive a round trip through JSON, where an unknown kind is refused.
 */
#include <gtest/gtest.h>

#include <functional>

#include "foundation/JsonCoding.hpp"
#include "relief/StaleItem.hpp"

using namespace tolvar;
using Kind = StaleItem::Kind;

namespace {

StaleItem item(Kind kind, double idleSeconds, double gb, double swappedGB, std::vector<std::int32_t> pids = {}) {
    StaleItem s{"x", kind, "X", gb, swappedGB, idleSeconds, 1, std::nullopt};
    s.pids = std::move(pids);
    return s;
}

}  // namespace

TEST(StaleItem, DetailSaysHowLongItIdledAndWhatItHolds) {
    struct Case {
        StaleItem item;
        std::string detail;
    };
    // Below 5400 s the time is given in minutes, from there on in hours: 5399 s is 89.98 and reads
    // 90 minutes, 5400 s is 1.5 and reads 2 hours. Half hours go to the even number, so 2.5 gives
    // 2 and 3.5 gives 4.
    const Case cases[] = {
        {item(Kind::app, 5400, 2.04, 0.05), "Not used for 2 hours · holds 2.0 GB."},
        {item(Kind::app, 5399, 2.04, 0.05), "Not used for 90 minutes · holds 2.0 GB."},
        {item(Kind::app, 9000, 1, 0.1), "Not used for 2 hours · holds 1.0 GB, 0.1 GB of it compressed or in swap."},
        {item(Kind::session, 7200, 0.5, 0, {7}), "Idle for 2 hours · holds 0.5 GB."},
        {item(Kind::session, 600, 0.5, 0), "Idle for 10 minutes · holds 0.5 GB."},
        {item(Kind::session, 12600, 0.9, 0.25, {7, 8, 9}),
         "Each idle for at least 4 hours · hold 0.9 GB together, 0.2 GB of it compressed or in swap."},
        {item(Kind::window, 18000, 0, 0), "Not looked at for 5 hours."},
        {item(Kind::window, 90, 3, 2), "Not looked at for 2 minutes."},
    };
    // A swapped share of 0.05 GB goes unmentioned and 0.1 GB is shown. Several pids switch to the
    // "Each" and "together" wording, and a window's sizes are left out even when set.
    for (const auto& c : cases) EXPECT_EQ(c.item.detail(), c.detail) << c.detail;
}

TEST(StaleItem, RiskDependsOnTheKindAlone) {
    EXPECT_EQ(item(Kind::session, 0, 0, 0).risk(),
              "Each conversation is saved and can be picked up again. Anything a session started stops too.");
    EXPECT_EQ(item(Kind::app, 0, 0, 0).risk(), "The app asks to save anything unsaved before it quits.");
    EXPECT_EQ(item(Kind::window, 0, 0, 0).risk(), "Closing a window is up to you; Tolvar only brings it to the front.");
}

TEST(StaleItem, BuiltWithoutPidsHasNoneAndEveryFieldCountsForEquality) {
    const StaleItem base{"window-4-9", Kind::window, "Safari: a window", 0, 0, 3600, 4, 9};
    EXPECT_TRUE(base.pids.empty());
    // One change for each field, so an equality that skips a field fails at its index. A field
    // added to StaleItem needs an entry here.
    const std::vector<std::function<void(StaleItem&)>> changes{
        [](StaleItem& s) { s.id += "x"; },     [](StaleItem& s) { s.kind = Kind::app; },
        [](StaleItem& s) { s.title += "x"; },  [](StaleItem& s) { s.gb = 1; },
        [](StaleItem& s) { s.swappedGB = 1; }, [](StaleItem& s) { s.idleSeconds += 1; },
        [](StaleItem& s) { s.pid = 5; },       [](StaleItem& s) { s.window.reset(); },
        [](StaleItem& s) { s.pids = {4}; },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // Starts from a new copy each round, so that the changes do not add up.
        StaleItem changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << i;
    }
}

TEST(StaleItem, KindsAreTheirWordsAndNothingElse) {
    StaleItem s{"app-3", Kind::app, "Mail", 1.5, 0, 20000, 3, std::nullopt};
    for (auto [kind, word] : {std::pair{Kind::session, "session"}, {Kind::app, "app"}, {Kind::window, "window"}}) {
        s.kind = kind;
        json j = s;
        EXPECT_EQ(j["kind"], word);
        EXPECT_EQ(decodeJSON<StaleItem>(j), s);
    }
    // s still has the kind "window" from the last round, so the key is left out because the value
    // is absent, not because of the kind.
    json j = s;
    EXPECT_FALSE(j.contains("window")) << "an absent window is left out";
    EXPECT_EQ(j["pids"], json::array());
    // Case counts and a number is not accepted. A bad kind makes the whole item undecodable.
    for (json bad : {json("tab"), json("App"), json(1)}) {
        j["kind"] = bad;
        EXPECT_FALSE(decodeJSON<StaleItem>(j)) << bad.dump();
    }
}
