/*
 * Pins down how a Status goes to disk and back: which keys are written, which texts load, and
 * which values make a save fail. Files are written in a temporary folder, and saved ones are also
 * read as plain JSON, so a mistake shared by saving and loading cannot hide. Most damage tests
 * start from the richStatus fixture and spoil one place at a time. The last tests work in memory,
 * on freshness, defaults and equality.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>

#include "StatusFixtures.hpp"
#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "status/Status.hpp"

using namespace tolvar;
using tolvar::test::richStatus;

namespace {

// The keys of the fields that are always written.
const std::set<std::string> requiredKeys{
    "updated",   "helperStarted", "services",  "system",           "swapTrendGB",         "topMemory", "topCPU",
    "calmed",    "idleBig",       "devices",   "helperCPUPercent", "helperMemoryMB",      "tools",     "freezeRisk",
    "slowedNow", "hung",          "hangWatch", "leftovers",        "readingEverySeconds", "stale",     "events"};

// These keys are left out when their field has no value. A new field must be added to this set or
// the one above, because the tests compare the written keys exactly, and an optional one must also
// be filled in by richStatus.
const std::set<std::string> optionalKeys{
    "lastArchive", "lastClean", "lastCleanFreedGB", "couldFree",        "wakeups",     "pausedUntil",
    "headsUp",     "tidySoon",  "claudeAtRisk",     "claudePeriodDays", "freeChoices", "stopping",
    "docker",      "disk",      "installers",       "onDefaults"};

std::set<std::string> keysOf(const json& j) {
    std::set<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.insert(it.key());
    return keys;
}

// The checks here do not stop the test. A file that cannot be read or parsed gives a null value,
// and the caller's own comparisons then fail as well.
json fileJSON(const std::string& path) {
    auto text = readFile(path);
    EXPECT_TRUE(text);
    auto j = parseJSON(text.value_or(""));
    EXPECT_TRUE(j);
    return j.value_or(json());
}

// Every call writes to the same name, so one folder serves any number of texts.
std::optional<Status> loadText(const test::TempDir& dir, const std::string& text) {
    return Status::load(dir.write("status.json", text, 0600));
}

}  // namespace

TEST(StatusFile, DefaultRecordHoldsExactlyItsRequiredKeysAndReadsBack) {
    test::TempDir dir;
    const std::string path = dir / "status.json";
    Status fresh(Date{1714566896});
    ASSERT_TRUE(fresh.save(path));

    json j = fileJSON(path);
    // Sets are compared whole, so an unexpected key fails just as a missing one does.
    EXPECT_EQ(keysOf(j), requiredKeys);
    // The freeze risk is stored as a number, while the hang watch is stored as a word.
    EXPECT_EQ(j["freezeRisk"], 0);
    EXPECT_EQ(j["hangWatch"], "off");
    EXPECT_EQ(j["readingEverySeconds"], 10);
    EXPECT_EQ(j["updated"], "2024-05-01T12:34:56Z");
    // Empty lists must be written as [], since a record with one of these keys missing or null
    // does not load.
    for (const char* list : {"services", "topMemory", "topCPU", "calmed", "idleBig", "devices", "tools", "slowedNow",
                             "hung", "leftovers", "stale", "events"})
        EXPECT_EQ(j[list], json::array()) << list;
    EXPECT_EQ(j["system"]["memoryPressure"], "normal");
    EXPECT_EQ(j["system"]["thermal"], "nominal");
    // The rule for optional values holds inside nested objects too: no value, no key.
    EXPECT_FALSE(j["system"].contains("diskRealFreeGB"));

    auto back = Status::load(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, fresh);
}

TEST(StatusFile, FullRecordWritesEveryKeyAndRoundTripsExactly) {
    test::TempDir dir;
    const std::string path = dir / "status.json";
    Status rich = richStatus();
    ASSERT_TRUE(rich.save(path));

    std::set<std::string> all = requiredKeys;
    all.insert(optionalKeys.begin(), optionalKeys.end());
    json j = fileJSON(path);
    // This also proves that the fixture fills every optional field, which the tests of missing and
    // null keys depend on.
    EXPECT_EQ(keysOf(j), all);
    EXPECT_EQ(j["freezeRisk"], 1);
    EXPECT_EQ(j["hangWatch"], "on");
    EXPECT_TRUE(j["wakeups"].is_number_integer());
    EXPECT_EQ(j["services"][0]["state"], "running");
    EXPECT_EQ(j["events"][0]["level"], "alert");

    auto back = Status::load(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, rich);

    // The file is private to the user and replaced whole: no temp files stay behind.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Dates are written in whole seconds, so 1714566896.25 comes back as 1714566896. A record
// therefore round-trips exactly only if its dates have no fraction.
TEST(StatusFile, FractionsOfASecondDoNotSurviveTheFile) {
    test::TempDir dir;
    const std::string path = dir / "status.json";
    Status s(Date{1714566896.25});
    ASSERT_TRUE(s.save(path));
    auto back = Status::load(path);
    ASSERT_TRUE(back);
    EXPECT_NE(*back, s);
    EXPECT_EQ(back->updated, Date{1714566896});
}

TEST(StatusFile, DamagedFilesDoNotLoad) {
    test::TempDir dir;
    const json good = json(richStatus());
    // Without this baseline, the refusals below could all come from a record that never loaded.
    ASSERT_TRUE(loadText(dir, good.dump())) << "the unharmed record must load";

    struct Damage {
        std::string what;
        std::function<void(json&)> apply;
    };
    std::vector<Damage> damages;
    // Null is no substitute for a required value, so each of the 21 keys is damaged in two ways,
    // 42 cases in all.
    for (const auto& key : requiredKeys) {
        damages.push_back({"missing " + key, [key](json& j) { j.erase(key); }});
        damages.push_back({"null " + key, [key](json& j) { j[key] = nullptr; }});
    }
    // The pointer and the value are captured by copy because the returned function runs long after
    // this call has ended.
    auto set = [](std::string what, json::json_pointer at, json value) {
        return Damage{std::move(what), [at, value](json& j) { j[at] = value; }};
    };
    // The indexes here and below rely on the fixture's lists being long enough: a place that did
    // not exist would be created rather than damaged.
    damages.push_back(set("service state paused", "/services/0/state"_json_pointer, "paused"));
    damages.push_back(set("event level error", "/events/0/level"_json_pointer, "error"));
    damages.push_back({"event without text", [](json& j) { j["events"][1].erase("text"); }});
    damages.push_back(set("freeze risk 3", "/freezeRisk"_json_pointer, 3));
    damages.push_back(set("freeze risk as text", "/freezeRisk"_json_pointer, "none"));
    damages.push_back(set("hang watch unknown", "/hangWatch"_json_pointer, "sometimes"));
    damages.push_back(set("thermal unknown", "/system/thermal"_json_pointer, "warm"));
    damages.push_back(set("device kind unknown", "/devices/0/kind"_json_pointer, "watchSimulator"));
    // Dates must have whole seconds and end in Z. An offset of +00:00 means the same moment but is
    // still refused, and optional dates follow the same rule.
    damages.push_back(set("fractional updated", "/updated"_json_pointer, "2024-05-01T12:34:56.5Z"));
    damages.push_back(set("offset date", "/helperStarted"_json_pointer, "2024-05-01T12:34:56+00:00"));
    damages.push_back(set("fractional date in a row", "/events/0/at"_json_pointer, "2024-05-01T12:34:56.123Z"));
    damages.push_back(set("fractional optional date", "/lastClean"_json_pointer, "2024-05-01T12:34:56.5Z"));
    damages.push_back(set("number as text", "/readingEverySeconds"_json_pointer, "10"));
    damages.push_back(set("wakeups fractional", "/wakeups"_json_pointer, 2.5));
    damages.push_back(set("pid as text", "/services/0/otherPids/0"_json_pointer, "100"));
    damages.push_back(set("check ok as number", "/services/0/health/ok"_json_pointer, 1));
    // An optional key may be missing or null, but a value of the wrong type still spoils the whole
    // record.
    damages.push_back(set("list as object", "/couldFree"_json_pointer, json::object()));
    damages.push_back({"service without id", [](json& j) { j["services"][1].erase("id"); }});
    damages.push_back(
        {"check without failure count", [](json& j) { j["services"][0]["health"].erase("failuresInARow"); }});
    damages.push_back({"program without name", [](json& j) { j["topMemory"][0].erase("name"); }});
    damages.push_back({"hung app without seconds", [](json& j) { j["hung"][0].erase("seconds"); }});
    damages.push_back({"pending without due", [](json& j) { j["headsUp"][0].erase("due"); }});
    damages.push_back({"stopping without name", [](json& j) { j["stopping"][0].erase("name"); }});
    damages.push_back(set("stale kind unknown", "/stale/0/kind"_json_pointer, "tab"));
    damages.push_back({"stale item without pids", [](json& j) { j["stale"][0].erase("pids"); }});

    for (const auto& damage : damages) {
        // Each damage goes into a fresh copy, so a refusal can be traced to that one change.
        json j = good;
        damage.apply(j);
        EXPECT_FALSE(loadText(dir, j.dump())) << damage.what;
    }
    // "[]" and "null" are valid JSON but no record, so parsing alone is not enough.
    for (const char* text : {"", "not json", "[]", "null", R"({"updated":)"}) EXPECT_FALSE(loadText(dir, text)) << text;
    const std::string whole = good.dump();
    EXPECT_FALSE(loadText(dir, whole.substr(0, whole.size() / 2))) << "cut in half";
    // A path that cannot be read as a file gives an empty result, the same answer as damaged text.
    EXPECT_FALSE(Status::load(dir / "missing.json"));
    EXPECT_FALSE(Status::load(dir.path())) << "a folder";
}

TEST(StatusFile, UnknownKeysAreIgnoredAndOptionalKeysMayBeMissingOrNull) {
    test::TempDir dir;
    const Status rich = richStatus();
    const json good = json(rich);

    json extra = good;
    // Unknown keys are added at the top level and inside nested objects, since each level is
    // decoded on its own.
    extra["aLaterReport"] = {{"at", 0}};
    extra["somethingNew"] = 42;
    extra["services"][0]["colour"] = "blue";
    extra["events"][0]["source"] = "test";
    extra["services"][0]["health"]["extra"] = true;
    auto withExtra = loadText(dir, extra.dump());
    ASSERT_TRUE(withExtra);
    EXPECT_EQ(*withExtra, rich);

    for (const auto& key : optionalKeys) {
        for (bool asNull : {false, true}) {
            json j = good;
            if (asNull)
                j[key] = nullptr;
            else
                j.erase(key);
            auto s = loadText(dir, j.dump());
            ASSERT_TRUE(s) << key << (asNull ? " null" : " missing");
            // Writing the record again shows that a null was read as no value: the key is gone
            // instead of coming back as null.
            json back = json(*s);
            EXPECT_FALSE(back.contains(key)) << key;
        }
    }

    json noWakeups = good;
    noWakeups["wakeups"] = nullptr;
    auto s = loadText(dir, noWakeups.dump());
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->wakeups);
}

// A number that is not finite, or a date outside years 1 to 9999, would be written and then never
// read: every command-line answer would say the helper isn't running.
TEST(StatusFile, AValueTheFileCannotHoldLeavesThePreviousFile) {
    test::TempDir dir;
    const std::string path = dir / "status.json";
    ASSERT_TRUE(richStatus().save(path));
    const auto before = readFile(path);
    // Without this check, two failed reads would compare as equal below.
    ASSERT_TRUE(before);

    // The values sit in required, optional and nested fields, because one bad number anywhere must
    // stop the save. 253402300800 is the first second of year 10000, one past the last date that
    // can be written.
    std::vector<std::function<void(Status&)>> spoil{
        [](Status& s) { s.swapTrendGB = std::nan(""); },
        [](Status& s) { s.system.cpuPercent = std::numeric_limits<double>::infinity(); },
        [](Status& s) { s.services[0].memoryGB = -std::numeric_limits<double>::infinity(); },
        [](Status& s) { s.hung[0].seconds = std::nan(""); },
        [](Status& s) { s.claudePeriodDays = std::nan(""); },
        [](Status& s) { s.pausedUntil = Date{1e12}; },
        [](Status& s) { s.updated = Date{253402300800.0}; },
        [](Status& s) { s.events[0].at = Date{-1e12}; },
        [](Status& s) { s.services[0].health.at = Date{std::numeric_limits<double>::infinity()}; },
    };
    for (size_t i = 0; i < spoil.size(); ++i) {
        Status s = richStatus();
        // A valid change as well, so that a save which merely dropped the bad value would still
        // alter the file, provided the fixture's own value is not 99.
        s.readingEverySeconds = 99;
        spoil[i](s);
        EXPECT_FALSE(s.save(path)) << i;
        EXPECT_EQ(readFile(path), before) << i;
    }
    EXPECT_EQ(Status::load(path), richStatus()) << "the previous record still reads";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temp file left";
}

// Save reports the failure through its result; an exception would fail this test.
TEST(StatusFile, SaveIntoAMissingFolderFailsQuietly) {
    test::TempDir dir;
    EXPECT_FALSE(Status(Date{0}).save(dir / "no/such/folder/status.json"));
}

TEST(StatusAlive, FreshnessWindowIsThreeReadingsOrFiveMinutes) {
    const Date now{1'000'000};
    struct Case {
        double every, age;
        bool alive;
    };
    // The limit is the larger of 300 seconds and three readings, and an age equal to it is already
    // too old. At 10 seconds a reading, 300 applies; at 120 it is 360; at 100 both are 300, so an
    // age of 300 fails, while 101 gives 303 and passes. A record dated in the future, with a
    // negative age, counts as alive.
    for (const Case& c : std::vector<Case>{{10, 299, true},
                                           {10, 300, false},
                                           {10, 0, true},
                                           {10, -5000, true},
                                           {120, 359, true},
                                           {120, 360, false},
                                           {100, 300, false},
                                           {101, 300, true}}) {
        Status s(now - c.age);
        s.readingEverySeconds = c.every;
        EXPECT_EQ(s.alive(now), c.alive) << "every " << c.every << " age " << c.age;
    }
    EXPECT_EQ(Status::heartbeatSeconds, 120);
}

TEST(StatusRecord, ConstructionTakesTheTimeAndTheDefaults) {
    // The clock is read on both sides of the construction, so the record's time can be checked
    // without knowing it exactly.
    const Date before = Date::now();
    Status s;
    const Date after = Date::now();
    EXPECT_GE(s.updated, before);
    EXPECT_LE(s.updated, after);
    // Exact equality needs one clock reading shared by both fields; two readings could differ
    // slightly.
    EXPECT_EQ(s.updated, s.helperStarted);
    EXPECT_EQ(s.readingEverySeconds, 10);
    EXPECT_EQ(s.freezeRisk, FreezeRisk::none);
    EXPECT_EQ(s.hangWatch, HangWatch::off);
    EXPECT_FALSE(s.couldFree || s.wakeups || s.pausedUntil || s.headsUp || s.stopping || s.lastClean || s.freeChoices);
}

TEST(StatusRecord, EqualityLooksAtEveryField) {
    const Status rich = richStatus();
    // Most changes reach into lists and nested types, whose own equality must notice them too.
    // Each must really alter the fixture: resetting a field that was already empty would leave the
    // records equal and fail the test.
    std::vector<std::function<void(Status&)>> changes{
        [](Status& s) { s.services[1].publicHealth.failuresInARow = 1; },
        [](Status& s) { s.system.diskRealFreeGB.reset(); },
        [](Status& s) { s.idleBig[0].idleSeconds += 1; },
        [](Status& s) { s.tools[0].idleSeconds += 1; },
        [](Status& s) { s.leftovers[0].stopsInSeconds.reset(); },
        [](Status& s) { s.headsUp->at(0).why = "other"; },
        [](Status& s) { s.events[1].text += "!"; },
        [](Status& s) { s.claudePeriodDays.reset(); },
        [](Status& s) { s.stale[1].pids.pop_back(); },
        [](Status& s) { s.tidySoon->at(0).due += 1; },
        [](Status& s) { s.claudeAtRisk->at(0).title = "other"; },
        [](Status& s) { s.freeChoices->choices[1].pids.push_back(24); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        Status s = rich;
        changes[i](s);
        EXPECT_NE(s, rich) << i;
    }
}
