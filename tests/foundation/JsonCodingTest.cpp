#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "foundation/Date.hpp"
#include "foundation/JsonCoding.hpp"

using namespace tolvar;

namespace {
enum class Colour { red, darkBlue };
TOLVAR_ENUM_DECL(Colour);
TOLVAR_ENUM_TEXTS(Colour, {Colour::red, "red"}, {Colour::darkBlue, "darkBlue"})

struct Row {
    int count = 0;
    bool on = false;
    double gb = 0;
    Colour colour = Colour::red;
    Date at;
    std::optional<std::string> note;
    std::vector<int> list;
    bool operator==(const Row&) const = default;
};
void to_json(json& j, const Row& r) {
    j = json{{"count", r.count}, {"on", r.on}, {"gb", r.gb}, {"colour", r.colour}, {"at", r.at}, {"list", r.list}};
    putOpt(j, "note", r.note);
}
void from_json(const json& j, Row& r) {
    ObjectReader f(j);
    f("count", r.count);
    f("on", r.on);
    f("gb", r.gb);
    f("colour", r.colour);
    f("at", r.at);
    f("list", r.list);
    f.opt("note", r.note);
}
}  // namespace

TEST(DateCoding, WritesWholeSecondsInUTCAndReadsBackTheSameSecond) {
    Date d{1714566896.75};
    EXPECT_EQ(isoDate(d), "2024-05-01T12:34:56Z");
    EXPECT_EQ(parseISODate("2024-05-01T12:34:56Z")->seconds, 1714566896);
}

TEST(DateCoding, TheLatestDateIsTheLastOneTheFormHolds) {
    EXPECT_EQ(isoDate(Date::latest()), "9999-12-31T23:59:59Z");
    EXPECT_EQ(parseISODate("9999-12-31T23:59:59Z"), Date::latest());
}

TEST(DateCoding, ReadsEveryDayAsTheCalendarCountsIt) {
    // The same second as timegm gives, across leap rules, the epoch and both ends of the form.
    for (const char* text : {"0001-01-01T00:00:00Z", "1600-02-29T12:00:00Z", "1899-12-31T23:59:59Z",
                             "1969-12-31T23:59:59Z", "1970-01-01T00:00:00Z", "1970-03-01T00:00:01Z",
                             "2000-02-29T06:07:08Z", "2100-02-28T23:59:59Z", "2100-03-01T00:00:00Z",
                             "2024-12-31T23:59:59Z", "9999-12-31T23:59:59Z"}) {
        std::tm parts{};
        ASSERT_TRUE(strptime(text, "%Y-%m-%dT%H:%M:%SZ", &parts)) << text;
        auto read = parseISODate(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->seconds, static_cast<double>(timegm(&parts))) << text;
    }
}

TEST(DateCoding, RefusesEveryOtherForm) {
    for (const char* bad : {"2024-05-01T12:34:56.5Z", "2024-05-01T12:34:56+00:00", "2024-05-01 12:34:56Z",
                            "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2024-05-01T24:00:00Z", "", "x"})
        EXPECT_FALSE(parseISODate(bad)) << bad;
    EXPECT_TRUE(parseISODate("2024-02-29T23:59:59Z"));
}

TEST(StrictReading, TableOfRecords) {
    const std::string good =
        R"({"count":2,"on":true,"gb":1,"colour":"darkBlue","at":"2024-05-01T12:34:56Z","list":[1,2]})";
    auto row = decode<Row>(good);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->colour, Colour::darkBlue);
    EXPECT_EQ(row->gb, 1.0);
    EXPECT_FALSE(row->note);

    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    auto with = [&](const std::string& key, const std::string& value) {
        json j = json::parse(good);
        if (value.empty()) j.erase(key);
        else j[key] = json::parse(value);
        return j.dump();
    };
    const Case cases[] = {
        {"2.0 reads as a whole number", with("count", "2.0"), true},
        {"2.5 is not a whole number", with("count", "2.5"), false},
        {"a boolean never reads from a number", with("on", "1"), false},
        {"a number never reads from a boolean", with("gb", "true"), false},
        {"unknown enum word", with("colour", "\"green\""), false},
        {"missing key", with("count", ""), false},
        {"null for a required key", with("count", "null"), false},
        {"fractional-second date", with("at", "\"2024-05-01T12:34:56.1Z\""), false},
        {"out of range", with("count", "4294967296"), false},
        {"null optional is absent", with("note", "null"), true},
        {"unknown extra key", with("extra", "7"), true},
        {"list of wrong items", with("list", "[1,\"a\"]"), false},
        {"not JSON", "{", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decode<Row>(c.text).has_value(), c.readable) << c.name;
}

TEST(SharedWriter, RoundTripsAndRefusesNonFiniteNumbers) {
    Row r{3, true, 2.5, Colour::red, Date{1700000000}, std::string("a/b"), {1}};
    auto text = encode(r);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"a/b\""), std::string::npos) << "slashes stay unescaped";
    EXPECT_EQ(decode<Row>(*text), r);
    r.gb = NAN;
    EXPECT_FALSE(encode(r));
    r.gb = INFINITY;
    EXPECT_FALSE(encode(r));
    r.gb = 1;
    r.at = Date{NAN};
    EXPECT_FALSE(encode(r)) << "a date that is not a number is not written as 1970";
}

TEST(SharedWriter, ReplacesBadUTF8InsteadOfFailing) {
    json j = std::string("ok\xff");
    auto text = dumpJSON(j);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "\"ok\xEF\xBF\xBD\"");
}
