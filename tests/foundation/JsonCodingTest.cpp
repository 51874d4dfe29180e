/*
 * Checks how values become JSON text and are read back: dates in one fixed UTC form, whole
 * numbers, enum words and records. A record lists its fields once, and the writer and the reader
 * both walk that list. Reading is strict and gives nothing when a required key is missing or a
 * value has the wrong type or range. Writing refuses what could not be read back, such as NaN or a
 * date after year 9999. The same date limits are then tried on the local calendar.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "LocalTime.hpp"
#include "foundation/Date.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/KeepRules.hpp"

using namespace tolvar;

namespace {
enum class Colour { red, darkBlue };
TOLVAR_ENUM_DECL(Colour);
// The words are what stands in the text, so reordering the enumerators leaves saved records
// readable.
TOLVAR_ENUM_TEXTS(Colour, {Colour::red, "red"}, {Colour::darkBlue, "darkBlue"})

struct Row {
    int count = 0;
    bool on = false;
    double gb = 0;
    Colour colour = Colour::red;
    Date at;
    // May be missing or null in the text; both read as no value.
    std::optional<std::string> note;
    std::vector<int> list;
    bool late = false;  // a key older writers left out

    // S is const Row when writing and Row when reading, so one list serves both ways and the keys
    // cannot drift apart.
    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("count", s.count);
        f("on", s.on);
        f("gb", s.gb);
        f("colour", s.colour);
        f("at", s.at);
        f("note", s.note);
        f("list", s.list);
        // The fallback is the value of on as already read, so on must be visited before late. If
        // late came first, it would take the default false.
        f("late", s.late, whenMissing(s.on));
    }

    bool operator==(const Row&) const = default;
};
void to_json(json& j, const Row& r) { writeFields(j, r); }
void from_json(const json& j, Row& r) { readFields(j, r); }
}  // namespace

TEST(DateCoding, WritesWholeSecondsInUTCAndReadsBackTheSameSecond) {
    // The .75 is cut off, not rounded up: the text says second 56, not 57.
    Date d{1714566896.75};
    EXPECT_EQ(isoDate(d), "2024-05-01T12:34:56Z");
    EXPECT_EQ(parseISODate("2024-05-01T12:34:56Z")->seconds, 1714566896);
}

TEST(DateCoding, TheLatestDateIsTheLastOneTheFormHolds) {
    EXPECT_EQ(isoDate(Date::latest()), "9999-12-31T23:59:59Z");
    EXPECT_EQ(parseISODate("9999-12-31T23:59:59Z"), Date::latest());
}

// 1600 and 2000 are leap years because 400 divides them, while 2100 is not, so its 28 February is
// followed at once by 1 March.
TEST(DateCoding, ReadsEveryDayAsTheCalendarCountsIt) {
    // The same second as timegm gives, across leap rules, the epoch and both ends of the form.
    for (const char* text :
         {"0001-01-01T00:00:00Z", "1600-02-29T12:00:00Z", "1899-12-31T23:59:59Z", "1969-12-31T23:59:59Z",
          "1970-01-01T00:00:00Z", "1970-03-01T00:00:01Z", "2000-02-29T06:07:08Z", "2100-02-28T23:59:59Z",
          "2100-03-01T00:00:00Z", "2024-12-31T23:59:59Z", "9999-12-31T23:59:59Z"}) {
        // strptime splits the text and timegm counts it as UTC, so the expected second does not
        // depend on the machine's time zone.
        std::tm parts{};
        ASSERT_TRUE(strptime(text, "%Y-%m-%dT%H:%M:%SZ", &parts)) << text;
        auto read = parseISODate(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->seconds, static_cast<double>(timegm(&parts))) << text;
    }
}

TEST(DateCoding, RefusesEveryOtherForm) {
    // Each of the first six is wrong in one way: a fraction, an offset, a space for the T, month
    // 13, 29 February in a common year, hour 24.
    for (const char* bad : {"2024-05-01T12:34:56.5Z", "2024-05-01T12:34:56+00:00", "2024-05-01 12:34:56Z",
                            "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2024-05-01T24:00:00Z", "", "x"})
        EXPECT_FALSE(parseISODate(bad)) << bad;
    EXPECT_TRUE(parseISODate("2024-02-29T23:59:59Z"));
}

TEST(StrictReading, TableOfRecords) {
    // Leaves out note and late on purpose, and writes gb as 1 to show that a double also reads
    // from a whole number.
    const std::string good =
        R"({"count":2,"on":true,"gb":1,"colour":"darkBlue","at":"2024-05-01T12:34:56Z","list":[1,2]})";
    auto row = decode<Row>(good);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->colour, Colour::darkBlue);
    EXPECT_EQ(row->gb, 1.0);
    EXPECT_FALSE(row->note);
    EXPECT_TRUE(row->late) << "a missing late key takes the value read before it";

    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    // Changes a single key of the good record, so a refusal can only come from that key. An empty
    // value removes the key; other text is parsed as JSON and put in, which also allows a key the
    // record does not know.
    auto with = [&](const std::string& key, const std::string& value) {
        json j = json::parse(good);
        if (value.empty())
            j.erase(key);
        else
            j[key] = json::parse(value);
        return j.dump();
    };
    // 4294967296 is 2^32 and would turn into 0 if it were cut to 32 bits. Null is fine for the
    // optional note but not for late, whose fallback covers a missing key only.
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
        {"a late key present reads", with("late", "false"), true},
        {"a late key as null does not", with("late", "null"), false},
        {"not JSON", "{", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decode<Row>(c.text).has_value(), c.readable) << c.name;
}

// A whole number reads only when the target type holds it exactly. A double at 2^63 compares
// equal to the largest 64-bit count once converted, so the bound must be exclusive.
TEST(StrictReading, WholeNumbersMustFitTheirTypeExactly) {
    struct Case {
        const char* text;
        bool int32, int64, uint64;
    };
    // The cases stand in pairs on either side of a limit: 2147483647 is the largest 32-bit value
    // and the next number is already refused. -0.0 equals 0, so it reads even as unsigned.
    const Case cases[] = {
        {"2147483647.0", true, true, true},
        {"2147483648.0", false, true, true},
        {"-2147483648.0", true, true, false},
        {"-2147483649.0", false, true, false},
        {"9223372036854774784.0", false, true, true},     // the largest double below 2^63
        {"9223372036854775808.0", false, false, true},    // 2^63
        {"9223372036854775808", false, false, true},      // 2^63 written as an integer
        {"-9223372036854775808.0", false, true, false},   // -2^63 is the smallest 64-bit count
        {"-9223372036854777856.0", false, false, false},  // the next double below it
        {"18446744073709549568.0", false, false, true},   // the largest double below 2^64
        {"18446744073709551616", false, false, false},    // 2^64: too big for an integer, read as a double
        {"18446744073709551616.0", false, false, false},
        {"1e300", false, false, false},
        {"-0.0", true, true, true},
    };
    for (const auto& c : cases) {
        json j = json::parse(c.text);
        std::int32_t i32 = 0;
        std::int64_t i64 = 0;
        std::uint64_t u64 = 0;
        // A refusal arrives as a JsonError and becomes false; any other exception would escape and
        // fail the test.
        auto reads = [&](auto& out) {
            try {
                readValue(j, out);
                return true;
            } catch (const JsonError&) {
                return false;
            }
        };
        EXPECT_EQ(reads(i32), c.int32) << c.text << " as int32";
        EXPECT_EQ(reads(i64), c.int64) << c.text << " as int64";
        EXPECT_EQ(reads(u64), c.uint64) << c.text << " as uint64";
    }
    // Accepting the number is not enough: 2^63 - 1024 must arrive with every digit intact.
    std::int64_t most = 0;
    readValue(json::parse("9223372036854774784.0"), most);
    EXPECT_EQ(most, 9223372036854774784);
}

// A date the text form cannot hold would be written and then never read again; the writer
// refuses it as it refuses a number that is not finite.
TEST(DateCoding, OnlyYearsOneToNineThousandNineHundredNinetyNineAreWritten) {
    struct Case {
        double seconds;
        std::optional<std::string> text;
    };
    // -62135596800 is the first second of year 1, and half a second earlier falls in year 0. At
    // the other end 253402300799.75 still belongs to the last second of 9999, since the fraction
    // is dropped downwards.
    const Case cases[] = {
        {-62135596800.0, "0001-01-01T00:00:00Z"},
        {-62135596800.5, std::nullopt},
        {-62167219200.0, std::nullopt},  // year 0
        {-1e15, std::nullopt},
        {253402300799.0, "9999-12-31T23:59:59Z"},
        {253402300799.75, "9999-12-31T23:59:59Z"},
        {253402300800.0, std::nullopt},  // year 10000
        {1e18, std::nullopt},
        {1e300, std::nullopt},
        {NAN, std::nullopt},
        {-INFINITY, std::nullopt},
    };
    for (const auto& c : cases) {
        Date d{c.seconds};
        // The check and the writer have to agree, so that a caller can ask first whether a date
        // will be written.
        EXPECT_EQ(hasISODate(d), c.text.has_value()) << c.seconds;
        auto text = encode(d);
        if (!c.text) {
            EXPECT_FALSE(text) << c.seconds;
            continue;
        }
        ASSERT_TRUE(text) << c.seconds;
        // The quotes are there because a date is written as a JSON string.
        EXPECT_EQ(*text, "\"" + *c.text + "\"");
        auto back = decode<Date>(*text);
        ASSERT_TRUE(back) << *text;
        // The fraction is lost on the way, so what returns is the second at or below the original.
        EXPECT_EQ(back->seconds, std::floor(c.seconds));
    }
    EXPECT_FALSE(parseISODate("0000-12-31T23:59:59Z")) << "year 0 is not a date the writer makes";
    // Shown to people, a date out of range reads as the nearest end rather than garbage.
    EXPECT_EQ(isoDate(Date{1e300}), "9999-12-31T23:59:59Z");
    EXPECT_EQ(isoDate(Date{-1e300}), "0001-01-01T00:00:00Z");
}

TEST(LocalCalendar, PlacesADatePastEitherEndAtThatEnd) {
    // Holds the zone at UTC for this test; in a zone west of it, second 0 would fall on 31
    // December 1969.
    test::Zone utc("UTC0");
    struct Case {
        double seconds;
        // 4e18 fits a 64-bit count of seconds, but its year, over a hundred thousand million, does
        // not fit the int of a calendar; 1e300 fits neither.
        int year, month, day;
    } cases[] = {{1e300, 9999, 12, 31}, {4e18, 9999, 12, 31}, {-1e300, 1, 1, 1}, {-4e18, 1, 1, 1}, {0, 1970, 1, 1}};
    for (const auto& c : cases) {
        auto tm = localCalendar(Date{c.seconds});
        ASSERT_TRUE(tm) << c.seconds;
        // The calendar counts years from 1900 and months from 0.
        EXPECT_EQ(tm->tm_year + 1900, c.year) << c.seconds;
        EXPECT_EQ(tm->tm_mon + 1, c.month) << c.seconds;
        EXPECT_EQ(tm->tm_mday, c.day) << c.seconds;
    }
    // Unlike 1e300, infinity is not moved to the nearest end; it gives no calendar at all, as NaN
    // does.
    EXPECT_FALSE(localCalendar(Date{NAN}));
    EXPECT_FALSE(localCalendar(Date{INFINITY}));
    // A keep far ahead still names a day.
    EXPECT_EQ(KeepRules::day(1e300), "31 Dec");
}

TEST(SharedWriter, RoundTripsAndRefusesNonFiniteNumbers) {
    // late stays false while on is true. If the writer left late out, it would read back as true
    // and the comparison would fail.
    Row r{3, true, 2.5, Colour::red, Date{1700000000}, std::string("a/b"), {1}};
    auto text = encode(r);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"a/b\""), std::string::npos) << "slashes stay unescaped";
    EXPECT_EQ(decode<Row>(*text), r);
    r.gb = NAN;
    EXPECT_FALSE(encode(r));
    r.gb = INFINITY;
    EXPECT_FALSE(encode(r));
    // Puts a good number back first, so that the next refusals are due to the date alone.
    r.gb = 1;
    r.at = Date{NAN};
    EXPECT_FALSE(encode(r)) << "a date that is not a number is not written as 1970";
    r.at = Date{1e12};
    EXPECT_FALSE(encode(r)) << "a date after year 9999 is refused";
}

TEST(SharedWriter, ReplacesBadUTF8InsteadOfFailing) {
    // The byte FF never occurs in UTF-8. It becomes the replacement character U+FFFD, the three
    // bytes EF BF BD, and the text around it is kept.
    json j = std::string("ok\xff");
    auto text = dumpJSON(j);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "\"ok\xEF\xBF\xBD\"");
}
