/*
 * Checks how the cleanup periods are read from settings files, which sessions are close to being
 * deleted under them, and how a longer period is written back. A period holds two numbers of days,
 * one for command line sessions and one for app sessions. Reading feeds the risk check: periodDays
 * gives the pair for one file, otherPeriods gives one pair per configuration folder, and atRisk
 * takes both. The writing tests look at the raw text as well as the parsed JSON, because the files
 * belong to another program.
 */
#include <gtest/gtest.h>

#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "sessions/ClaudeCleanup.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

constexpr double day = 86400;
// A fixed present keeps the ages exact to the second, whatever the clock says.
const Date now{1'800'000'000};

// The session has no configDir, so atRisk judges it by the period passed in, unless a test sets
// the field afterwards.
AgentSession aged(std::string id, double ageSeconds, AgentSession::Tool tool = AgentSession::Tool::claudeCode) {
    return AgentSession{std::move(id), tool, "t", "", now - ageSeconds, 1, false, std::nullopt, std::nullopt};
}

std::vector<std::string> ids(const std::vector<AgentSession>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.id);
    return out;
}

}  // namespace

TEST(ClaudeCleanup, ReadsPeriodsWithThirtyDaysForAnythingOdd) {
    TempDir dir;
    // The app period follows the code period when it has no key of its own: 14 alone gives 14 and
    // 14. Zero, negative numbers and text are not taken as periods and give 30.
    struct {
        const char* settings;
        double code, app;
    } cases[] = {
        {R"({"cleanupPeriodDays": 0})", 30, 30},
        {R"({"cleanupPeriodDays": -3})", 30, 30},
        {R"({"cleanupPeriodDays": "14"})", 30, 30},
        {R"({"cleanupPeriodDays": 14})", 14, 14},
        {R"({"cleanupPeriodDays": 14, "desktopSessionCleanupPeriodDays": 60})", 14, 60},
        {R"({"desktopSessionCleanupPeriodDays": 0})", 30, 30},
        {"[1, 2]", 30, 30},
        {"not json", 30, 30},
    };
    for (const auto& c : cases) {
        auto p = ClaudeCleanup::periodDays(dir.write("settings.json", c.settings));
        EXPECT_EQ(p, (ClaudeCleanup::Period{c.code, c.app})) << c.settings;
    }
    EXPECT_EQ(ClaudeCleanup::periodDays(dir / "missing.json"), (ClaudeCleanup::Period{30, 30}));
}

TEST(ClaudeCleanup, AtRiskWithinFiveDaysOfClaudesDeadlineOldestFirst) {
    // With 14 and 60 days the risk begins after 9 days for the command line and after 55 for the
    // app. So 9 days and a second is in and 8 days is out; 56 is in, 54 is too young and 62 is
    // past the deadline. Codex and archived sessions are left out at whatever age.
    ClaudeCleanup::Period period{14, 60};
    auto code9 = aged("cli:9days", 9 * day + 1);
    auto code8 = aged("cli:8days", 8 * day);
    auto app56 = aged("app:56", 56 * day, AgentSession::Tool::claudeApp);
    auto app54 = aged("app:54", 54 * day, AgentSession::Tool::claudeApp);
    auto app62 = aged("app:62", 62 * day, AgentSession::Tool::claudeApp);
    auto codex = aged("codex:old", 100 * day, AgentSession::Tool::codex);
    auto archived = aged("cli:archived", 100 * day);
    archived.archived = true;
    auto risk = ClaudeCleanup::atRisk({code9, code8, app56, app54, app62, codex, archived}, period, {}, now);
    EXPECT_EQ(ids(risk), (std::vector<std::string>{"app:56", "cli:9days"}));

    ClaudeCleanup::Period thirty{30, 30};
    // The limit is strict: exactly 25 of 30 days is no risk yet, one second more is.
    EXPECT_TRUE(ClaudeCleanup::atRisk({aged("cli:25", 25 * day)}, thirty, {}, now).empty());
    EXPECT_EQ(ClaudeCleanup::atRisk({aged("cli:25+", 25 * day + 1)}, thirty, {}, now).size(), 1u);
    EXPECT_TRUE(
        ClaudeCleanup::atRisk({aged("app:31", 31 * day, AgentSession::Tool::claudeApp)}, thirty, {}, now).empty())
        << "taken as deleted already";

    // Its folder keeps sessions for 90 days, so the risk would begin after 85 and 40 days is far
    // from it.
    auto work = aged("cli:work", 40 * day);
    work.configDir = "/h/.claude-work";
    EXPECT_TRUE(ClaudeCleanup::atRisk({work}, thirty, {{"/h/.claude-work", {90, 90}}}, now).empty())
        << "judged by its own folder's 90 days";
}

TEST(ClaudeCleanup, OtherPeriodsComeFromEachNamedFolder) {
    TempDir dir;
    dir.write("work/settings.json", R"({"cleanupPeriodDays": 10})");
    auto a = aged("cli:a", 1);
    a.configDir = dir / "work";
    auto b = aged("cli:b", 1);
    b.configDir = dir / "none";
    // Session "c" names no folder and adds no entry. The folder without a settings file still gets
    // one, with the default of 30 days.
    auto periods = ClaudeCleanup::otherPeriods({a, b, aged("cli:c", 1)});
    EXPECT_EQ(periods,
              (std::map<std::string, ClaudeCleanup::Period>{{dir / "work", {10, 10}}, {dir / "none", {30, 30}}}));
}

TEST(ClaudeCleanup, SetPeriodKeepsEveryOtherKeyAndEscapesSlashes) {
    TempDir dir;
    // Neither folder on this path exists yet; setPeriod has to create both. The new file gets just
    // the one key, without the desktop one.
    auto fresh = dir / "new/.claude/settings.json";
    ASSERT_TRUE(ClaudeCleanup::setPeriod(365, fresh));
    EXPECT_EQ(*parseJSON(*readFile(fresh)), json({{"cleanupPeriodDays", 365}}));

    auto file = dir.write(
        "settings.json",
        R"X({"model":"opus","permissions":{"allow":["Read(/etc/*)"]},"desktopSessionCleanupPeriodDays":20,"cleanupPeriodDays":7})X",
        0640);
    ASSERT_TRUE(ClaudeCleanup::setPeriod(365, file));
    std::string text = *readFile(file);
    // The writer puts a backslash before each slash, which JSON allows and reads back as a plain
    // slash.
    EXPECT_NE(text.find(R"X("Read(\/etc\/*)")X"), std::string::npos) << text;
    auto j = *parseJSON(text);
    EXPECT_EQ(j["model"], "opus");
    EXPECT_EQ(j["permissions"]["allow"][0], "Read(/etc/*)") << "the escape reads back as the same text";
    EXPECT_EQ(j["cleanupPeriodDays"], 365);
    // The desktop key was in the file, so it is raised from 20 as well; left alone, it would still
    // decide the app period.
    EXPECT_EQ(j["desktopSessionCleanupPeriodDays"], 365);
    // The first search cannot hit inside the longer key, because that one spells "Cleanup" with a
    // capital C.
    EXPECT_LT(text.find("cleanupPeriodDays"), text.find("desktopSessionCleanupPeriodDays")) << "keys sorted";
    EXPECT_NE(text.find("\n  \""), std::string::npos) << "pretty-printed";
    EXPECT_EQ(shOut("stat -c %a " + file), "640\n") << "Claude's file keeps its permissions";

    // Valid JSON that is not an object has no place for the key, so the call fails and the file
    // keeps its text.
    auto list = dir.write("list.json", "[1]");
    EXPECT_FALSE(ClaudeCleanup::setPeriod(365, list));
    EXPECT_EQ(readFile(list), "[1]");
}

TEST(ClaudeCleanup, SetPeriodEverywhereNamesTheFilesItCouldNotWrite) {
    TempDir dir;
    dir.write("a/settings.json", "{}");
    dir.write("b/settings.json", "not json");
    // The broken file in "b" does not stop the run: "c" comes after it and is still written. The
    // result names the settings file, not the folder.
    auto failed = ClaudeCleanup::setPeriodEverywhere(365, {dir / "a", dir / "b", dir / "c"});
    EXPECT_EQ(failed, std::vector<std::string>{dir / "b/settings.json"});
    EXPECT_EQ((*parseJSON(*readFile(dir / "c/settings.json")))["cleanupPeriodDays"], 365) << "created";
}
