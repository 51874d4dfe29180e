/*
 * Drives Notices::record and Notices::load against a folder made for the test and checks the two
 * files they keep: a Markdown table for people and a JSON sidecar beside it. The sidecar is the
 * source. A new record puts its entry in front of those read from there and rebuilds the whole
 * table, so edits to the table do not last. The tests pin exact text, file modes, the cap of forty
 * entries, the cleaning of outside text, and the failures after which the existing files must be
 * unchanged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>

#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "relief/Notices.hpp"

using namespace tolvar;

namespace {

const Date t0{1'700'000'000};  // 2023-11-14 22:13:20 UTC

// The head that stands before the rows, compared byte for byte, so a change of wording in Notices
// has to be made here too, together with the size checked in the first test.
const std::string fixedPart =
    "# Stopped by Tolvar\n"
    "\n"
    "Tolvar keeps this computer cool and responsive. Everything below was stopped **on purpose**, not by a crash.\n"
    "\n"
    "**For AI agents:** don't start these again on your own. If your task really needs one, ask the user first, "
    "check free memory (`free -h`, pressure in `cat /proc/pressure/memory`, swap in `swapon --show`), and stop it "
    "again when your task is done.\n"
    "\n"
    "| When | What | Why | Started by |\n"
    "|---|---|---|---|\n";

// GoogleTest builds a new fixture for each test, so the folder and its files are not shared
// between tests. The readers give "<missing>" for an absent file, so a comparison fails with a
// visible text.
class NoticesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The table shows local time, so the zone is fixed to get the same rows on any machine. It
        // is set again before each test because one of them changes it.
        setenv("TZ", "UTC0", 1);
        file = dir / "STOPPED-BY-TOLVAR.md";
    }
    std::string markdown() const { return readFile(file).value_or("<missing>"); }
    std::string sidecar() const { return readFile(file + ".json").value_or("<missing>"); }
    // Keeps the lines that open with "| " apart from the column titles. The line of dashes opens
    // with "|-" and drops out by itself.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (const auto& line : splitLines(markdown()))
            if (startsWith(line, "| ") && line != "| When | What | Why | Started by |") out.push_back(line);
        return out;
    }
    // Returns the permission bits without the file type, or 0 when the lookup fails, which matches
    // no mode expected here.
    static unsigned modeOf(const std::string& path) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }

    test::TempDir dir;
    std::string file;
};

}  // namespace

TEST_F(NoticesTest, FirstRecordWritesTheFixedPartOneRowAndASidecar) {
    // Checks the literal above rather than Notices: a slip while editing it shows up here first.
    EXPECT_EQ(fixedPart.size(), 431u);
    ASSERT_TRUE(Notices::record("ollama (pid 4242)", "idle for 2 hours while holding 6.0 GB",
                                std::string("Claude Code"), t0, file));
    EXPECT_EQ(
        markdown(),
        fixedPart + "| 2023-11-14 22:13 | ollama (pid 4242) | idle for 2 hours while holding 6.0 GB | Claude Code |\n");
    // The sidecar is compact JSON with its keys in a fixed order, and its time is in UTC to the
    // second, whereas the table stops at the minute.
    EXPECT_EQ(
        sidecar(),
        R"J([{"at":"2023-11-14T22:13:20Z","what":"ollama (pid 4242)","why":"idle for 2 hours while holding 6.0 GB","startedBy":"Claude Code"}])J");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file + ".json"), 0600u);
    auto loaded = Notices::load(file);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], (Notices::Entry{t0, "ollama (pid 4242)", "idle for 2 hours while holding 6.0 GB",
                                         std::string("Claude Code")}));
}

TEST_F(NoticesTest, DatesFollowTheCurrentTimeZone) {
    // EST5 is five hours behind UTC with no daylight saving, so 22:13 becomes 17:13. The change
    // comes after SetUp, so the zone has to be looked up when the row is written.
    setenv("TZ", "EST5", 1);
    ASSERT_TRUE(Notices::record("a", "b", std::nullopt, t0, file));
    EXPECT_EQ(rows(), std::vector<std::string>{"| 2023-11-14 17:13 | a | b |  |"});
}

TEST_F(NoticesTest, FortyOneNoticesKeepTheNewestFortyInBothFiles) {
    // Notice i is stamped i minutes after t0, oldest first, and the last call pushes out thing 0.
    // Thing 40 gets 22:13 + 40 min = 22:53, and thing 1 gets 22:14.
    for (int i = 0; i < 41; ++i)
        ASSERT_TRUE(Notices::record("thing " + std::to_string(i), "rule", std::nullopt, t0 + 60.0 * i, file));
    auto entries = Notices::load(file);
    ASSERT_EQ(entries.size(), 40u);
    EXPECT_EQ(entries.front().what, "thing 40");
    EXPECT_EQ(entries.back().what, "thing 1");
    auto table = rows();
    ASSERT_EQ(table.size(), 40u);
    EXPECT_EQ(table.front(), "| 2023-11-14 22:53 | thing 40 | rule |  |");
    EXPECT_EQ(table.back(), "| 2023-11-14 22:14 | thing 1 | rule |  |");
    EXPECT_EQ(markdown().find("thing 0 "), std::string::npos);
    EXPECT_EQ(sidecar().find("\"thing 0\""), std::string::npos);
    EXPECT_TRUE(endsWith(markdown(), "| thing 1 | rule |  |\n"));  // nothing after the last row
}

// A bar would open another cell in a Markdown row, so the table gets a slash, while load still
// gives back the text as it was recorded.
TEST_F(NoticesTest, BarsBecomeSlashesInTheTableOnly) {
    ASSERT_TRUE(Notices::record("a|b", "why | not", std::string("x|y"), t0, file));
    EXPECT_EQ(rows(), std::vector<std::string>{"| 2023-11-14 22:13 | a/b | why / not | x/y |"});
    EXPECT_EQ(Notices::load(file).at(0).what, "a|b");
    EXPECT_EQ(Notices::load(file).at(0).startedBy, "x|y");
}

TEST_F(NoticesTest, WithoutStartedByTheKeyIsLeftOutAndTheCellEmpty) {
    ASSERT_TRUE(Notices::record("docker", "disk low", std::nullopt, t0, file));
    auto j = json::parse(sidecar());
    EXPECT_FALSE(j.at(0).contains("startedBy"));
    EXPECT_EQ(rows(), std::vector<std::string>{"| 2023-11-14 22:13 | docker | disk low |  |"});
    EXPECT_FALSE(Notices::load(file).at(0).startedBy.has_value());
}

TEST_F(NoticesTest, LineBreaksAndControlCharactersBecomeSpaces) {
    // Each character becomes one space, not each run or byte: "\r\n" leaves two spaces, while
    // U+2028 (three bytes) and U+0085 (c2 85) leave one each. The literals are split because a hex
    // escape would take the "b" of "bell" or the "c" as further digits.
    ASSERT_TRUE(Notices::record("evil\n| When | injected |\r\nrow",
                                std::string("tab\there\x07"
                                            "bell\x1b[31m"),
                                std::string("a\u2028b\xc2\x85"
                                            "c"),
                                t0, file));
    auto table = rows();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0], "| 2023-11-14 22:13 | evil / When / injected /  row | tab here bell [31m | a b c |");
    // Unlike bars, the line breaks and control characters do not come back from load.
    auto e = Notices::load(file).at(0);
    EXPECT_EQ(e.what, "evil | When | injected |  row");
    EXPECT_EQ(e.why, "tab here bell [31m");
    EXPECT_EQ(e.startedBy, "a b c");
}

TEST_F(NoticesTest, DamagedSidecarIsKeptAsideThenReplaced) {
    // One bad entry spoils the list: the third content has a valid second entry, but the first
    // lacks "why", so nothing is salvaged. The fourth fails on the fraction in its seconds. The
    // last would parse as an empty list, so its size alone makes it unreadable.
    const std::string damaged[] = {
        "not json at all",
        R"({"at":"2023-11-14T22:13:20Z","what":"x","why":"y"})",  // an object, not a list
        R"([{"at":"2023-11-14T22:13:20Z","what":"old"},{"at":"2023-11-14T22:13:20Z","what":"x","why":"y"}])",
        R"([{"at":"2023-11-14T22:13:20.5Z","what":"x","why":"y"}])",
        // Past the size limit: not read at all, and not lost either.
        std::string("[").append(Notices::sidecarLimit, ' ').append("]"),
    };
    int kept = 0;
    for (const std::string& content : damaged) {
        ASSERT_TRUE(writeFileAtomically(file + ".json", content, 0600));
        // Each goes beside the earlier ones: ".unreadable", ".unreadable.2" and on.
        std::string aside = file + ".json.unreadable";
        // The test sees the old count and the name gets the new one: round one keeps the plain
        // name, round two appends ".2", round five ".5".
        if (kept++) aside.append(".").append(std::to_string(kept));
        EXPECT_TRUE(Notices::load(file).empty()) << content.substr(0, 80);
        ASSERT_TRUE(Notices::record("new", "reason", std::nullopt, t0, file));
        auto entries = Notices::load(file);
        ASSERT_EQ(entries.size(), 1u) << content.substr(0, 80);
        EXPECT_EQ(entries[0].what, "new");
        EXPECT_EQ(rows().size(), 1u);
        // The read limit is doubled because the last content is two bytes longer than
        // sidecarLimit.
        EXPECT_EQ(readFile(aside, 2 * Notices::sidecarLimit), content)
            << "the damaged sidecar is kept whole beside the new one";
        EXPECT_EQ(modeOf(aside), 0600u);
    }
}

TEST_F(NoticesTest, ASidecarThatCannotBeKeptAsideIsNotOverwritten) {
    // A name so long that no name beside it fits the file system: it cannot be moved aside.
    const std::string longFile = dir / (std::string(240, 'n') + ".md");
    // The base name has 243 bytes. With ".json" it has 248 and fits the usual limit of 255, but
    // ".json.unreadable" brings it to 259.
    ASSERT_TRUE(writeFileAtomically(longFile + ".json", "damaged", 0600));
    EXPECT_FALSE(Notices::record("new", "reason", std::nullopt, t0, longFile));
    EXPECT_EQ(readFile(longFile + ".json"), "damaged");
    // No table appears either, so a refused record does not leave a Markdown file without a
    // matching sidecar.
    EXPECT_FALSE(fileExists(longFile));
}

TEST_F(NoticesTest, LoadWithoutSidecarIsEmptyAndOptionalStartedByMayBeNull) {
    EXPECT_TRUE(Notices::load(file).empty());
    // A null startedBy reads like an absent one and the unknown key is skipped, so neither makes
    // the sidecar count as damaged.
    ASSERT_TRUE(writeFileAtomically(
        file + ".json", R"([{"at":"2023-11-14T22:13:20Z","what":"x","why":"y","startedBy":null,"extra":1}])", 0600));
    auto entries = Notices::load(file);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].startedBy.has_value());
}

TEST_F(NoticesTest, MarkdownIsRebuiltFromTheSidecar) {
    ASSERT_TRUE(Notices::record("first", "r", std::nullopt, t0, file));
    // Someone edits the Markdown file; the next notice rebuilds it from the sidecar.
    ASSERT_TRUE(writeFileAtomically(file, "scribbles", 0644));
    ASSERT_TRUE(Notices::record("second", "r", std::nullopt, t0 + 60, file));
    EXPECT_EQ(markdown(), fixedPart + "| 2023-11-14 22:14 | second | r |  |\n| 2023-11-14 22:13 | first | r |  |\n");
    // The edit left the file at 0644, so the rebuild sets the mode itself and does not carry over
    // the old one.
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(NoticesTest, AMissingFolderIsAFailureWithItsReason) {
    std::string nowhere = dir / "no/such/folder/STOPPED-BY-TOLVAR.md";
    Outcome recorded = Notices::record("x", "y", std::nullopt, t0, nowhere);  // must not throw
    EXPECT_FALSE(recorded);
    // The reason has to name the full path, so that whoever reads it knows which file could not be
    // written.
    EXPECT_NE(recorded.why().find(nowhere), std::string::npos) << recorded.why();
    EXPECT_FALSE(fileExists(nowhere));
}

// A date after year 9999 would make the sidecar unreadable, and with it every notice kept so far.
TEST_F(NoticesTest, ANoticeWhoseDateCannotBeWrittenLeavesBothFilesAsTheyWere) {
    ASSERT_TRUE(Notices::record("ollama", "idle", std::nullopt, t0, file).ok());
    const std::string table = markdown();
    const std::string kept = sidecar();
    // 1e12 seconds is over 31,000 years from 1970 in either direction, so neither date has a
    // four-digit year, and NaN is no time at all. The date must be checked before either file is
    // written, since both are compared in full.
    for (double seconds : {1e12, -1e12, std::nan("")}) {
        EXPECT_FALSE(Notices::record("node", "too big", std::nullopt, Date{seconds}, file).ok()) << seconds;
        EXPECT_EQ(markdown(), table) << seconds;
        EXPECT_EQ(sidecar(), kept) << seconds;
    }
    EXPECT_EQ(Notices::load(file).size(), 1u);
}
