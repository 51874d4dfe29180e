/*
 * Checks the JSON form of a service's status row and of the health check nested in it, and the
 * rule by which one check result follows from the previous one. Values are built in memory,
 * converted to json, and read back through decodeJSON or decode, where an empty result means the
 * input was refused. No service is started or contacted.
 */
#include <gtest/gtest.h>

#include <set>

#include "foundation/JsonCoding.hpp"
#include "services/Check.hpp"
#include "services/ServiceStatus.hpp"

using namespace tolvar;

namespace {
std::set<std::string> keysOf(const json& j) {
    std::set<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.insert(it.key());
    return keys;
}
}  // namespace

// Optional fields that are unset leave out their key instead of writing null. The key set is
// compared exactly, so a new field that is written by default fails here.
TEST(ServiceStatus, FreshRowWritesOnlyItsRequiredKeys) {
    json j = ServiceStatus("web", "Web app");
    EXPECT_EQ(keysOf(j), (std::set<std::string>{"id", "name", "enabled", "state", "restarts", "health", "publicHealth",
                                                "otherPids"}));
    EXPECT_EQ(j["id"], "web");
    EXPECT_EQ(j["name"], "Web app");
    EXPECT_EQ(j["enabled"], true);
    EXPECT_EQ(j["state"], "stopped");
    EXPECT_EQ(j["restarts"], 0);
    EXPECT_EQ(j["otherPids"], json::array());
    for (const char* check : {"health", "publicHealth"})
        EXPECT_EQ(j[check], (json{{"ok", false}, {"failuresInARow", 0}})) << check;
}

TEST(ServiceStatus, StatesAreTheirTextsAndNothingElse) {
    using S = ServiceStatus::State;
    for (auto [state, text] : std::vector<std::pair<S, std::string>>{{S::running, "running"},
                                                                     {S::starting, "starting"},
                                                                     {S::stopped, "stopped"},
                                                                     {S::restarting, "restarting"},
                                                                     {S::failed, "failed"},
                                                                     {S::waiting, "waiting"}}) {
        ServiceStatus row("a", "A");
        row.state = state;
        json j = row;
        EXPECT_EQ(j["state"], text);
        auto back = decodeJSON<ServiceStatus>(j);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->state, state);
    }
    // A wrong word, wrong letter case or wrong type fails the whole row; it does not fall back to
    // a default such as stopped.
    for (json bad : {json("paused"), json("Running"), json(""), json(0), json(nullptr)}) {
        json j = ServiceStatus("a", "A");
        j["state"] = bad;
        EXPECT_FALSE(decodeJSON<ServiceStatus>(j)) << bad.dump();
    }
}

TEST(Check, FreshCheckHasOnlyOkAndFailureCount) {
    Check c;
    EXPECT_EQ(json(c), (json{{"ok", false}, {"failuresInARow", 0}}));
    EXPECT_FALSE(c.code || c.ms || c.at);
}

// The failure count is what carries over from the old check: 4 becomes 5 on a failure and 0 on a
// success. Code, ms and time come from the arguments, so an empty argument clears the old value.
TEST(Check, AfterCountsFailuresInARowAndTakesTheAnswerAsGiven) {
    Check four;
    four.failuresInARow = 4;
    four.code = 500;
    four.ms = 30;
    four.at = Date{10};

    Check failed = four.after(false, std::nullopt, std::nullopt, Date{20});
    EXPECT_EQ(failed.failuresInARow, 5);
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.code) << "no answer came: the old code is not kept";
    EXPECT_FALSE(failed.ms);
    EXPECT_EQ(failed.at, Date{20}) << "the time is the one given even without an answer";

    Check passed = four.after(true, 204, 7, Date{30});
    EXPECT_EQ(passed, (Check{true, 204, 7, Date{30}, 0}));

    Check never;
    EXPECT_EQ(never.after(false, 503, 9, Date{1}).failuresInARow, 1);
}

// An explicit null reads like an absent optional key, but a required key must be there. Numbers do
// not stand in for booleans, 1.5 is not cut to 1, and a time with a fraction of a second is
// refused.
TEST(Check, ReadsStrictly) {
    EXPECT_TRUE(decode<Check>(R"({"ok":true,"failuresInARow":0,"code":null})"));
    EXPECT_FALSE(decode<Check>(R"({"ok":true})"));
    EXPECT_FALSE(decode<Check>(R"({"ok":1,"failuresInARow":0})"));
    EXPECT_FALSE(decode<Check>(R"({"ok":true,"failuresInARow":1.5})"));
    EXPECT_FALSE(decode<Check>(R"({"ok":true,"failuresInARow":0,"at":"2024-05-01T12:34:56.5Z"})"));
    auto c = decode<Check>(R"({"ok":false,"failuresInARow":2,"code":502,"ms":40,"at":"2024-05-01T12:34:56Z"})");
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, (Check{false, 502, 40, Date{1714566896}, 2}));
}
