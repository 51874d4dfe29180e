/*
 * Checks the warning given before something is stopped automatically. A caller repeats step with
 * the same key: it first answers warn and stores the announcement, then wait, and at the due time
 * act, which clears it. keep blocks a key for three hours, now brings its due time forward, and
 * lapse drops announcements that are no longer stepped. All of them work on the two maps pending
 * and kept; the last tests cover the texts, the valid keys and the JSON form.
 */
#include "relief/HeadsUp.hpp"

#include <gtest/gtest.h>

#include <string>

#include "foundation/JsonCoding.hpp"

using namespace tolvar;
using Step = HeadsUp::Step;

namespace {
const Date t0{1'700'000'000};
}

TEST(HeadsUpStep, WarnThenWaitThenActAtDue) {
    HeadsUp h;
    // The arguments are key, what, why, verb, minutes of warning and the current time. Five
    // minutes give a due time of t0 + 300.
    auto first = h.step("ai:42", "Ollama (12 GB)", "idle for 30 minutes", "Stop", 5, t0);
    ASSERT_EQ(first.kind, Step::Kind::warn);
    HeadsUp::Pending expected{"ai:42", "Ollama (12 GB)", "idle for 30 minutes", "Stop", t0, t0 + 300};
    EXPECT_EQ(first, Step::warn(expected));

    // Later texts are not taken over.
    EXPECT_EQ(h.step("ai:42", "other", "other", "Shut down", 5, t0 + 299), Step::wait());
    EXPECT_EQ(h.list(), std::vector<HeadsUp::Pending>{expected});
    EXPECT_EQ(h.step("ai:42", "x", "y", "Stop", 5, t0 + 300), Step::act());
    EXPECT_TRUE(h.list().empty());
    EXPECT_TRUE(h.pending.empty());
}

TEST(HeadsUpStep, NoWarningTimeActsAtOnceAndForgetsAnOlderAnnouncement) {
    // Zero, negative and NaN minutes all mean no warning. NaN compares false with any number, so a
    // plain test for minutes <= 0 would miss it.
    for (double minutes : {0.0, -3.0, std::nan("")}) {
        HeadsUp h;
        // Leaves an announcement that is not due yet. The next step must act and clear it too, or
        // it would stay in the list after the stop.
        h.step("leftover:7", "node", "its session ended", "Stop", 5, t0);
        EXPECT_EQ(h.step("leftover:7", "node", "its session ended", "Stop", minutes, t0 + 1), Step::act());
        EXPECT_FALSE(h.pending.contains("leftover:7"));
    }
}

TEST(HeadsUpKeep, KeepsForThreeHoursThenAnnouncesAfresh) {
    HeadsUp h;
    h.step("device:iosSimulator", "iOS Simulator", "idle", "Shut down", 5, t0);
    auto kept = h.keep("device:iosSimulator", t0 + 10);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->id, "device:iosSimulator");
    EXPECT_TRUE(h.pending.empty());
    // The map holds the end of the keep, counted from the call to keep: three hours are 10800
    // seconds.
    EXPECT_EQ(h.kept.at("device:iosSimulator"), t0 + 10 + 10800);

    // The last second of the keep. One second later the same call warns again, so the end time
    // itself is not covered.
    EXPECT_EQ(h.step("device:iosSimulator", "x", "y", "Shut down", 5, t0 + 10 + 10799), Step::kept());
    EXPECT_EQ(h.step("device:iosSimulator", "x", "y", "Shut down", 0, t0 + 10 + 10799), Step::kept())
        << "a keep holds even when no warning time is set";
    auto again = h.step("device:iosSimulator", "x", "y", "Shut down", 5, t0 + 10 + 10800);
    EXPECT_EQ(again.kind, Step::Kind::warn);
    EXPECT_FALSE(h.kept.contains("device:iosSimulator")) << "the expired keep is removed";

    HeadsUp other;
    EXPECT_FALSE(other.keep("ai:1", t0).has_value()) << "nothing was pending";
    EXPECT_TRUE(other.kept.contains("ai:1")) << "the keep is recorded all the same";
}

TEST(HeadsUpNow, MovesTheDueDateSoTheNextStepActs) {
    HeadsUp h;
    EXPECT_FALSE(h.now("ai:1", t0).has_value());
    // Without an announcement, now changes nothing and creates no entry.
    EXPECT_EQ(h, HeadsUp());
    h.step("ai:1", "a", "b", "Stop", 10, t0);
    auto moved = h.now("ai:1", t0 + 5);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->warned, t0);
    EXPECT_EQ(moved->due, t0 + 5);
    // warned was left alone and only due moved, so step acts 595 seconds before the planned t0 +
    // 600.
    EXPECT_EQ(h.step("ai:1", "a", "b", "Stop", 10, t0 + 5), Step::act());
}

TEST(HeadsUpLapse, RemovesOnlyUnsteppedKeysUnderThePrefix) {
    HeadsUp h;
    h.step("ai:1", "one", "idle", "Stop", 5, t0);
    h.step("ai:2", "two", "idle", "Stop", 5, t0);
    h.step("leftover:2", "node", "ended", "Stop", 5, t0);
    h.keep("ai:9", t0);
    // The second argument holds the keys that are still stepped. ai:2 is not among them and goes.
    // leftover:2 is not either, but its prefix differs, so callers with separate prefixes can
    // share one HeadsUp. Keeps are not touched.
    auto gone = h.lapse("ai:", {"ai:1"});
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].id, "ai:2");
    EXPECT_TRUE(h.pending.contains("ai:1"));
    EXPECT_TRUE(h.pending.contains("leftover:2"));
    EXPECT_TRUE(h.kept.contains("ai:9"));
}

TEST(HeadsUpList, EarliestDueFirstTiesInAnnouncementOrder) {
    HeadsUp h;
    h.step("c", "c", "", "Stop", 5, t0);  // due 10:05
    h.step("a", "a", "", "Stop", 1, t0);  // due 10:01
    h.step("b", "b", "", "Stop", 3, t0);  // due 10:03
    // z and y have the same warned and due times, and y sorts before z as a key, so neither times
    // nor keys can produce the expected order.
    h.step("z", "z", "", "Stop", 3, t0);  // due 10:03, announced before y
    h.step("y", "y", "", "Stop", 3, t0);
    std::vector<std::string> ids;
    for (const auto& p : h.list()) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "z", "y", "c"}));
}

TEST(HeadsUpText, CountsWholeMinutesAtLeastOne) {
    HeadsUp::Pending p{"ai:1", "Ollama (12 GB)", "idle for 30 minutes", "Stop", t0, t0 + 600};
    // Seconds are rounded to the nearest minute, halves up: 89 / 60 is 1.48 and gives 1, 90 / 60
    // is 1.5 and gives 2. Zero and overdue times are raised to 1.
    struct {
        double left;
        const char* count;
    } cases[] = {{30, "1 minute"},  {0, "1 minute"},    {-120, "1 minute"}, {89, "1 minute"},
                 {90, "2 minutes"}, {149, "2 minutes"}, {600, "10 minutes"}};
    for (auto c : cases) {
        EXPECT_EQ(HeadsUp::text(p, p.due - c.left),
                  std::string("Stopping Ollama (12 GB) in ") + c.count +
                      ": idle for 30 minutes. Keep it running if you're still using it.")
            << c.left;
    }
    p.verb = "Shut down";
    p.what = "iOS Simulator";
    EXPECT_EQ(
        HeadsUp::text(p, p.due - 300),
        "Shutting down iOS Simulator in 5 minutes: idle for 30 minutes. Keep it running if you're still using it.");
    EXPECT_EQ(HeadsUp::keptText(p),
              "Kept iOS Simulator running, as you asked: Tolvar won't shut it down on its own for 3 hours.");
    // In lower case the verb no longer matches "Shut down", so the sentence falls back to the stop
    // wording.
    p.verb = "shut down";
    EXPECT_EQ(HeadsUp::keptText(p),
              "Kept iOS Simulator running, as you asked: Tolvar won't stop it on its own for 3 hours.");
    // A NaN time ends up at the minimum as well. It has to be caught before any conversion to a
    // whole number, which is undefined for NaN in C++.
    EXPECT_EQ(HeadsUp::text(p, Date{std::nan("")}).find("in 1 minute:") != std::string::npos, true);
}

TEST(HeadsUpValidKey, LettersNumbersAndThreeMarksUpTo64Characters) {
    // Letters and digits of other scripts count too. The length is in characters as a reader sees
    // them: the last key is 63 letters plus an e with a combining accent, 64 characters in 66
    // bytes.
    for (const std::string& key :
         std::vector<std::string>{"leftover:4242", "device:iosSimulator", "ai:12", "a-b_c", "größe:1", "e\xCC\x81:1",
                                  "日本:٣", std::string(64, 'k'), std::string(63, 'k') + "e\xCC\x81"})
        EXPECT_TRUE(HeadsUp::validKey(key)) << key;
    // The byte \xff is not valid UTF-8, and a trailing line break is refused like other white
    // space.
    for (const std::string& key :
         std::vector<std::string>{"", "a b", "a/b", "a.b", "ai:1\n", std::string(65, 'k'), "x\xff", "a;b", "🙂"})
        EXPECT_FALSE(HeadsUp::validKey(key)) << key;
}

TEST(HeadsUpJson, PendingAndWholeValueRoundTrip) {
    HeadsUp h;
    h.step("ai:1", "one", "idle", "Stop", 5, t0);
    // A keep with nothing pending, so each map has one entry under its own key. Its end, 10800
    // seconds after t0, falls on the next day in UTC.
    h.keep("device:iosSimulator", t0);
    json j = h;
    EXPECT_EQ(j["pending"]["ai:1"]["warned"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(j["kept"]["device:iosSimulator"], "2023-11-15T01:13:20Z");
    auto back = decodeJSON<HeadsUp>(j);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, h);

    json p = h.pending.at("ai:1");
    p.erase("why");
    EXPECT_FALSE(decodeJSON<HeadsUp::Pending>(p).has_value()) << "every key is required";
}
