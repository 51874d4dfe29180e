/*
 * Pins down the id text of an Event and the JSON forms of Event and IdleProgram. The id test
 * compares exact strings, while the JSON tests write a value, read it back, then damage copies of
 * the written object and expect decodeJSON to give no value.
 */
#include <gtest/gtest.h>

#include "foundation/JsonCoding.hpp"
#include "status/Event.hpp"
#include "status/IdleProgram.hpp"

using namespace tolvar;

TEST(Event, IdJoinsTimeLevelAndTextWithBars) {
    EXPECT_EQ((Event{Date{100}, Event::Level::alert, "abc"}).id(), "100.0|alert|abc");
    // A bar inside the text isn't escaped, so an id can't be split on every bar: this one has
    // three bars for three fields.
    EXPECT_EQ((Event{Date{100.5}, Event::Level::info, "a|b"}).id(), "100.5|info|a|b");
    EXPECT_EQ((Event{Date{1714566896}, Event::Level::warning, ""}).id(), "1714566896.0|warning|");
    EXPECT_EQ((Event{Date{0.1}, Event::Level::info, "x"}).id(), "0.1|info|x");
    const Event a{Date{42}, Event::Level::warning, "Swap is 3.0 GB."};
    EXPECT_EQ(a.id(), (Event{Date{42}, Event::Level::warning, "Swap is 3.0 GB."}).id());
    // A microsecond's difference must survive the number formatting, or two events would share an
    // id.
    EXPECT_NE(a.id(), (Event{Date{42.000001}, Event::Level::warning, "Swap is 3.0 GB."}).id());
}

TEST(Event, JsonFormIsStrict) {
    const Event e{Date{1714566896}, Event::Level::warning, "Disk is low."};
    json j = e;
    EXPECT_EQ(j, (json{{"at", "2024-05-01T12:34:56Z"}, {"level", "warning"}, {"text", "Disk is low."}}));
    EXPECT_EQ(decodeJSON<Event>(j), e);

    for (const char* level : {"info", "warning", "alert"}) {
        json ok = j;
        ok["level"] = level;
        EXPECT_TRUE(decodeJSON<Event>(ok)) << level;
    }
    json extra = j;
    extra["more"] = 1;
    EXPECT_TRUE(decodeJSON<Event>(extra));

    // Each entry starts as the valid object; the lines below damage them by index, in the order of
    // these labels.
    std::vector<std::pair<std::string, json>> bad{{"error level", j}, {"no text", j},   {"null text", j},
                                                  {"no at", j},       {"number at", j}, {"fraction", j}};
    bad[0].second["level"] = "error";
    bad[1].second.erase("text");
    bad[2].second["text"] = nullptr;
    bad[3].second.erase("at");
    bad[4].second["at"] = 1714566896;
    // The decoder takes whole seconds, even though an id can hold 100.5.
    bad[5].second["at"] = "2024-05-01T12:34:56.250Z";
    for (const auto& [what, value] : bad) EXPECT_FALSE(decodeJSON<Event>(value)) << what;
}

TEST(IdleProgram, JsonFormHoldsTheProgramAndTheIdleTime) {
    Program p;
    p.pid = 7;
    p.name = "ollama";
    p.gb = 5.5;
    IdleProgram row{p, 3600};
    json j = row;
    EXPECT_EQ(j["idleSeconds"], 3600);
    EXPECT_EQ(j["program"]["pid"], 7);
    EXPECT_EQ(decodeJSON<IdleProgram>(j), row);
    j.erase("idleSeconds");
    EXPECT_FALSE(decodeJSON<IdleProgram>(j));
}
