// The quick reading of "status.json" against the full decoder: for every text, the same record or
// none. Fixtures: records the helper writes, every value of a record replaced or removed, event
// logs written by hand, and texts cut or with a byte changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StatusFixtures.hpp"
#include "foundation/JsonCoding.hpp"
#include "status/Status.hpp"
#include "status/StatusReader.hpp"

using namespace tolvar;
using tolvar::test::richStatus;

namespace {

// Returns whether the quick reading vouched for the text.
bool expectSameAsFull(const std::string& text, const std::string& what) {
    // The full decoder's answer is the reference. The quick reading is held to it one way only: a
    // record it gives must exist in the full answer and be equal, while an empty answer is
    // accepted as declining the text.
    auto full = decode<Status>(text);
    auto quick = StatusReader::quick(text);
    if (quick) {
        EXPECT_TRUE(full) << what << ": the quick reading took a text the full decoder refuses";
        if (full) {
            EXPECT_TRUE(*quick == *full) << what << ": the quick reading made another record";
        }
    }
    // This entry may not decline: it must give a record exactly when the full decoder does, and
    // the same one.
    auto both = StatusReader::decode(text);
    EXPECT_EQ(both.has_value(), full.has_value()) << what;
    if (both && full) {
        EXPECT_TRUE(*both == *full) << what;
    }
    // Agreement alone cannot show that the quick way was taken, so tests that need to know require
    // or count this result.
    return quick.has_value();
}

// A record as full as a long-running helper makes it: 60 events, with texts from other programs
// that need escapes or are not ASCII.
Status fullRecord() {
    // The other fields keep the fixture's values; only the events are replaced.
    Status s = richStatus();
    // These cover control characters, quotes, a backslash, and characters of two, three and four
    // UTF-8 bytes. A hex escape in a literal takes in every hex digit after it, so the space
    // behind \x07 is needed before a word that starts with "a".
    const std::vector<std::string> names{"program",           "Caf\u00e9",         "\u65e5\u672c\u8a9e",
                                         "rocket \U0001F680", "quote \" and \\",   "tab\there",
                                         "line\nbreak",       "bell\x07 and \x1f", "del\x7f",
                                         "sep\u2028arator",   "c1 \u0085",         "slash /"};
    s.events.clear();
    // Events run from newest to oldest, a minute apart, and each of the 12 names comes up five
    // times. The test for 7 goes first: event 21 is an alert although 3 divides it too, event 3 is
    // a warning and event 1 is info.
    for (int i = 0; i < 60; ++i)
        s.events.push_back(
            Event{s.updated - 60.0 * i,
                  i % 7 == 0 ? Event::Level::alert : (i % 3 == 0 ? Event::Level::warning : Event::Level::info),
                  "Slowed down " + names[static_cast<size_t>(i) % names.size()] +
                      " (85%). They keep working, just slower, and go back to normal once the computer is calm."});
    return s;
}

// Puts a log into an otherwise sound record as raw text. The log is never parsed here, so it may
// be malformed, and it always ends up as the last member.
std::string withEvents(const std::string& log) {
    json j = richStatus();
    j.erase("events");
    std::string text = j.dump();
    text.pop_back();  // the closing brace
    return text + ",\"events\":" + log + "}";
}

// Every place in a tree, as a JSON pointer.
void places(const json& j, const json::json_pointer& at, std::vector<json::json_pointer>& out) {
    // A parent is listed before its children, and the root is listed as the empty pointer. For
    // {"a":[1]} the result is "", "/a" and "/a/0".
    out.push_back(at);
    if (j.is_object())
        for (auto it = j.begin(); it != j.end(); ++it) places(it.value(), at / it.key(), out);
    if (j.is_array())
        for (size_t i = 0; i < j.size(); ++i) places(j[i], at / i, out);
}

}  // namespace

// The same members are laid out in different orders and with different whitespace, since the place
// of the log and the spacing around it must not force the full way.
TEST(StatusReader, RecordsTheHelperWritesTakeTheQuickWayAndReadAsTheFullDecoderReadsThem) {
    for (const Status& record : {Status(Date{1714566896}), richStatus(), fullRecord()}) {
        json j = record;
        // An ordered_json keeps the order in which members are added, so the log can be put at
        // either end.
        nlohmann::ordered_json logFirst, logLast;
        logFirst["events"] = j["events"];
        // The log is already the first member of logFirst. It joins logLast only after this loop,
        // which makes it the last one there.
        for (auto it = j.begin(); it != j.end(); ++it)
            if (it.key() != "events") {
                logFirst[it.key()] = it.value();
                logLast[it.key()] = it.value();
            }
        logLast["events"] = j["events"];
        for (const auto& [what, text] :
             std::vector<std::pair<std::string, std::string>>{{"compact", *dumpJSON(j)},
                                                              {"pretty", *dumpJSON(j, true)},
                                                              {"log first", logFirst.dump()},
                                                              {"log last", logLast.dump(1, '\t')},
                                                              {"spaced", " \r\n\t" + j.dump() + " \n"}}) {
            // A fallback to the full decoder would still give the right record, so only the
            // returned flag can reveal it.
            EXPECT_TRUE(expectSameAsFull(text, what)) << what << ": a sound record must not need the full way";
            // Comparing with the original record also catches a mistake that both decoders share.
            EXPECT_EQ(StatusReader::quick(text), record) << what;
        }
    }
}

// One place of a good record is changed at a time, and no verdict is written down: whatever the
// full decoder says is the expected answer.
TEST(StatusReader, EveryValueReplacedOrRemovedReadsAsTheFullDecoderReadsIt) {
    Status record = richStatus();
    // Event 4 carries the name with a quote and a backslash, so the log holds escapes even if the
    // fixture's own events have none.
    record.events.push_back(fullRecord().events[4]);
    const json good = record;
    std::vector<json::json_pointer> all;
    // Pointers are paths rather than references, so those collected from one tree can be applied
    // to every fresh copy of it.
    places(good, json::json_pointer(), all);
    // Values of every type, and texts that some fields take and others refuse.
    const std::vector<json> replacements{nullptr,
                                         true,
                                         -1,
                                         2.5,
                                         "x",
                                         json::array(),
                                         json::object(),
                                         json::array({1}),
                                         "2024-05-01T12:34:56Z",
                                         "2024-05-01T12:34:56.5Z",
                                         "info",
                                         "alert",
                                         "paused",
                                         3};
    int quickOnes = 0;
    for (const auto& at : all) {
        // The root has no parent to be erased from, so it is only replaced.
        if (!at.empty()) {
            json removed = good;
            // Objects erase by key and arrays by index, so the last part of the pointer is turned
            // into a number for arrays. The cast to void is needed because erasing by key returns
            // a count while erasing by index returns nothing, and both branches must have one
            // type.
            removed.at(at.parent_pointer()).is_object() ? (void)removed.at(at.parent_pointer()).erase(at.back())
                                                        : removed.at(at.parent_pointer()).erase(std::stoul(at.back()));
            quickOnes += expectSameAsFull(removed.dump(), "without " + at.to_string());
        }
        for (const auto& value : replacements) {
            json changed = good;
            // With the empty pointer this replaces the whole document, so top-level values that
            // are not objects are tried too.
            changed[at] = value;
            quickOnes += expectSameAsFull(changed.dump(), at.to_string() + " = " + value.dump());
        }
    }
    // If the quick reading declined everything, the comparisons above would pass without testing
    // it.
    EXPECT_GT(quickOnes, 0);
}

TEST(StatusReader, HandWrittenEventLogsReadAsTheFullDecoderReadsThem) {
    const std::string at = R"("at":"2024-05-01T12:34:56Z")";
    const std::string level = R"("level":"info")";
    // The text goes in without escaping. A raw literal such as R"(\n)" therefore reaches the
    // decoder as a backslash and a letter, while "\n" in a plain literal arrives as a real line
    // break.
    auto event = [&](const std::string& text) { return "{" + at + "," + level + ",\"text\":\"" + text + "\"}"; };
    // The flag states whether the full decoder should accept the record with this log in it.
    struct Case {
        std::string log;
        bool sound;
    };
    const std::vector<Case> cases{
        {"[]", true},
        {" [ ] ", true},
        {"[" + event("plain") + "]", true},
        {"[ " + event("a") + " , " + event("b") + " ]", true},
        {"[" + event(R"(\" \\ \/ \b \f \n \r \t)") + "]", true},
        {"[" + event(R"(\u0000 \u001f \u00e9 \u00E9 \u2028 \uFFFF)") + "]", true},
        {"[" + event(R"(\uD83D\uDE80 \ud83d\ude80 \uDBFF\uDFFF)") + "]", true},
        {"[" + event("caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x9a\x80 \xf4\x8f\xbf\xbf \xed\x9f\xbf \xee\x80\x80 \x7f") + "]",
         true},
        {"[" + event(R"(\uD83D)") + "]", false},
        {"[" + event(R"(\uDE80)") + "]", false},
        {"[" + event(R"(\uD83D\u0041)") + "]", false},
        {"[" + event(R"(\uD83Dx)") + "]", false},
        {"[" + event(R"(\uD83D\n)") + "]", false},
        {"[" + event(R"(\u12)") + "]", false},
        {"[" + event(R"(\uZZZZ)") + "]", false},
        {"[" + event(R"(\x)") + "]", false},
        {"[" + event(R"(\')") + "]", false},
        {"[" + event("tab\there") + "]", false},
        {"[" + event("nl\nhere") + "]", false},
        {"[" + event(std::string("nul\0here", 8)) + "]", false},
        {"[" + event("\xc0\x80") + "]", false},
        {"[" + event("\xc1\xbf") + "]", false},
        {"[" + event("\xe0\x80\x80") + "]", false},
        {"[" + event("\xed\xa0\x80") + "]", false},
        {"[" + event("\xf0\x80\x80\x80") + "]", false},
        {"[" + event("\xf4\x90\x80\x80") + "]", false},
        {"[" + event("\xf5\x80\x80\x80") + "]", false},
        {"[" + event("\x80") + "]", false},
        {"[" + event("\xff") + "]", false},
        {"[" + event("\xc3") + "]", false},
        {"[" + event("\xe6\x97") + "]", false},
        {"[{" + at + "," + level + "}]", false},
        {"[{" + at + R"(,"text":"t"})" + "]", false},
        {"[{" + level + R"(,"text":"t"})" + "]", false},
        {"[{" + level + R"(,"text":"t",)" + at + "}]", true},
        {"[{ " + at + " , " + level + R"( , "text" : "t" })" + "]", true},
        {"[{" + at + "," + level + R"(,"text":"t","source":"x"})" + "]", true},
        {"[{" + at + "," + level + R"(,"text":"t","text":"u"})" + "]", true},
        {"[{" + at + "," + level + R"(,"text":"t","text":1})" + "]", false},
        {"[{" + at + "," + level + R"(,"te\u0078t":"t"})" + "]", true},
        {"[{" + at + R"(,"level":"\u0069nfo","text":"t"})" + "]", true},
        {R"([{"at":"2024\u002d05-01T12:34:56Z",)" + level + R"(,"text":"t"})" + "]", true},
        {"[{" + at + R"(,"level":"Info","text":"t"})" + "]", false},
        {"[{" + at + R"(,"level":"","text":"t"})" + "]", false},
        {"[{" + at + R"(,"level":null,"text":"t"})" + "]", false},
        {"[{" + at + "," + level + R"(,"text":null})" + "]", false},
        {"[{" + at + "," + level + R"(,"text":5})" + "]", false},
        {R"([{"at":"2024-05-01T12:34:56.5Z",)" + level + R"(,"text":"t"})" + "]", false},
        {R"([{"at":"2023-02-29T00:00:00Z",)" + level + R"(,"text":"t"})" + "]", false},
        {R"([{"at":1714566896,)" + level + R"(,"text":"t"})" + "]", false},
        {"[{}]", false},
        {"[" + event("a") + "," + "]", false},
        {"[" + event("a") + " " + event("b") + "]", false},
        {"[" + event("a") + ",," + event("b") + "]", false},
        {"[" + event("a"), false},
        {"[[" + event("a") + "]]", false},
        {"null", false},
        {"{}", false},
        {"\"\"", false},
        {"1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const std::string text = withEvents(c.log);
        auto full = decode<Status>(text);
        // This checks the table against the full decoder, so a wrong flag is not mistaken for a
        // fault of the quick reading. A sound log need not take the quick way here.
        EXPECT_EQ(full.has_value(), c.sound) << c.log << ": the case itself is wrong";
        expectSameAsFull(text, c.log);
    }
}

// The log itself stays good in these texts; what varies is where it stands, how often it appears
// and what surrounds it.
TEST(StatusReader, TheTopLevelAroundTheLogReadsAsTheFullDecoderReadsIt) {
    json j = richStatus();
    const std::string log = j["events"].dump();
    j.erase("events");
    std::string body = j.dump();
    // Without braces the members can be joined with the log in any order, or with a separator
    // missing.
    body = body.substr(1, body.size() - 2);  // the members without their braces
    const std::vector<std::string> texts{
        "{\"events\":" + log + "," + body + "}",
        "{" + body + ",\"events\":" + log + ",\"events\":" + log + "}",
        "{" + body + ",\"events\":[],\"events\":" + log + "}",
        "{" + body + ",\"events\":" + log + ",\"events\":[]}",
        "{" + body + ",\"events\":" + log + ",\"events\":1}",
        "{" + body + ",\"ev\\u0065nts\":" + log + "}",
        "{" + body + ",\"events\":" + log + ",\"ev\\u0065nts\":[]}",
        "{" + body + ",\"events\":" + log + ",\"more\\\"\":\"x\\\"y\"}",
        "{" + body + ",\"events\":" + log + ",\"more\":[{\"a\":[1,2,{\"b\":\"]}\"}]}]}",
        "{" + body + ",\"events\":" + log + "}x",
        "{" + body + ",\"events\":" + log + "} {}",
        "{" + body + ",\"events\":" + log + ",}",
        "{" + body + ",\"events\":" + log,
        "{" + body + ",\"events\" " + log + "}",
        "{" + body + ",\"events\":" + log + ",\"x\":tru}",
        "{" + body + ",\"events\":" + log + ",\"x\":01}",
        "{" + body + ",\"events\":" + log + ",\"x\":\"\x01\"}",
        "{" + body + " \"events\":" + log + "}",
        "\xef\xbb\xbf{" + body + ",\"events\":" + log + "}",
        "[{" + body + ",\"events\":" + log + "}]",
        "{\"x\":\"\\\"events\\\":[]\"," + body + ",\"events\":" + log + "}",
    };
    for (const auto& text : texts) expectSameAsFull(text, text);
}

TEST(StatusReader, TextsCutOrWithAByteChangedReadAsTheFullDecoderReadsThem) {
    Status small = richStatus();
    // This event puts multi-byte characters and escaped quotes into the log, so that cuts and
    // changed bytes also fall inside them.
    small.events.push_back(Event{small.updated, Event::Level::info, "caf\u00e9 \"quoted\" \U0001F680"});
    const std::string whole = *dumpJSON(json(small));
    // The cuts run from the empty text to the whole one, which is why the end is included.
    for (size_t n = 0; n <= whole.size(); ++n) expectSameAsFull(whole.substr(0, n), "cut at " + std::to_string(n));

    // JSON's own punctuation, two control characters, a stray UTF-8 continuation byte and two lead
    // bytes. The braced list keeps the NUL, where a plain literal would end at it.
    const std::string bytes{'"', '\\', ',', ']', '}', '{', ' ', 'u', '\0', '\x1f', '\x80', '\xc3', '\xed'};
    const size_t log = whole.find("\"events\":");
    ASSERT_NE(log, std::string::npos);
    // The first bracket after the key is taken as the end of the log. An event text with a ] in it
    // would end the closely tested stretch early.
    const size_t logEnd = whole.find(']', log);
    // Twenty is added to the position rather than taken from the start of the log, because
    // unsigned subtraction would wrap for a log near the beginning. With a log from 500 to 900,
    // every byte from 480 to 920 is tried.
    for (size_t at = 0; at < whole.size(); ++at) {
        // every byte of the log and its surroundings; elsewhere every eleventh
        if ((at + 20 < log || at > logEnd + 20) && at % 11 != 0) continue;
        for (char b : bytes) {
            std::string changed = whole;
            changed[at] = b;
            expectSameAsFull(changed, "byte " + std::to_string(at) + " changed");
        }
        // Dropping a byte shifts the rest, which can join two tokens or leave half a character or
        // escape.
        std::string dropped = whole;
        dropped.erase(at, 1);
        expectSameAsFull(dropped, "byte " + std::to_string(at) + " dropped");
    }
}
