/*
 * Checks how sessions, apps and windows become one sorted list of stale items. A session brings
 * its own idle time, while that of apps and windows comes from a FrontTracker, which the tests
 * feed through present and front with times in the past. Three or more idle sessions of one tool
 * merge into one item, and fewer are judged singly by size. The present moment is passed in as t0,
 * so ages are written as offsets back from it.
 */
#include "relief/StaleWork.hpp"

#include <gtest/gtest.h>

using namespace tolvar;
using Session = StaleWork::Session;
using App = StaleWork::App;
using Kind = StaleItem::Kind;

namespace {

const Date t0{1'700'000'000};
const double hour = 3600;

// Defaults: sessions 2 h, apps 4 h, windows 4 h, at least 0.3 GB.
const Config::Stale config{};

// Fixes the present at t0 and fills in what a test leaves out: no apps, no front source, nothing
// watched and nothing in front.
std::vector<StaleItem> find(const std::vector<Session>& sessions, const std::vector<App>& apps = {},
                            const FrontTracker& fronts = {}, const std::set<std::int32_t>& watch = {},
                            std::optional<std::int32_t> frontmost = std::nullopt, const Config::Stale& c = config) {
    return StaleWork::find(sessions, apps, fronts, watch, frontmost, c, t0);
}

// A tracker fed by a source of what is in front.
FrontTracker tracked() {
    FrontTracker fronts;
    fronts.hasSource = true;
    return fronts;
}

std::vector<std::string> ids(const std::vector<StaleItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

}  // namespace

TEST(StaleWork, NothingWhenSwitchedOff) {
    Config::Stale off;
    off.enabled = false;
    FrontTracker fronts = tracked();
    // With the default settings both the session (9 h, 5 GB) and the app (10 h, 5 GB) would be old
    // and large enough, so only the switch explains the empty result.
    fronts.present({5}, {}, t0 - 10 * hour);
    EXPECT_TRUE(
        find({{1, "Claude Code in shop", 5, 0, 9 * hour}}, {{5, "Mail", 5, 0}}, fronts, {}, std::nullopt, off).empty());
}

TEST(StaleWork, IdleSessionsSingly) {
    // Sessions 1 and 2 share a tool, the part of the title before " in ", but two do not make a
    // group. Each is judged alone, and 0.2 GB is below the 0.3 GB minimum. The idle limit is
    // inclusive, so Aider counts at exactly two hours.
    auto items = find({
        {1, "Claude Code in shop", 0.2, 0, 3 * hour},
        {2, "Claude Code in api", 0.5, 0.05, 3 * hour},
        {3, "Codex in shop", 2, 0, 2 * hour - 1},  // one second short
        {4, "Aider", 1, 0, 2 * hour},
    });
    EXPECT_EQ(
        items,
        (std::vector<StaleItem>{
            StaleItem("session-2", Kind::session, "Claude Code in api", 0.5, 0.05, 3 * hour, 2, std::nullopt, {2}),
            StaleItem("session-4", Kind::session, "Aider", 1, 0, 2 * hour, 4, std::nullopt, {4}),
        }))
        << "of two sessions of one tool only the big one; swapped memory sorts first";
}

TEST(StaleWork, ThreeOrMoreIdleSessionsOfOneToolAreOneItem) {
    auto items = find({
        {1, "Claude Code in shop", 0.2, 0.1, 3 * hour},
        {2, "Claude Code in api", 0.5, 0, 5 * hour},
        {3, "Claude Code", 0.2, 0, 2.6 * hour},
        {4, "Claude Code in big", 0.3, 0, 1 * hour},  // not idle long enough: not counted
    });
    ASSERT_EQ(items.size(), 1u) << "no single items from a group, however large one session is";
    const auto& item = items[0];
    EXPECT_EQ(item.id, "sessions-Claude Code");
    EXPECT_EQ(item.title, "3 idle Claude Code sessions");
    EXPECT_NEAR(item.gb, 0.9, 1e-12);
    EXPECT_NEAR(item.swappedGB, 0.1, 1e-12);
    // The group takes the shortest idle time among its members, 2.6 h, which the sentence rounds
    // to 3 hours.
    EXPECT_EQ(item.idleSeconds, 2.6 * hour);
    // pid is not the first of pids here (1 against 2), so one must not be derived from the other.
    EXPECT_EQ(item.pid, 1);
    EXPECT_EQ(item.pids, (std::vector<std::int32_t>{2, 1, 3}));
    EXPECT_EQ(item.detail(),
              "Each idle for at least 3 hours · hold 0.9 GB together, 0.1 GB of it compressed or in swap.");

    // 0.1 + 0.1 + 0.05 = 0.25 GB, so the minimum of 0.3 GB applies to the sum for a group.
    EXPECT_TRUE(
        find({{1, "Codex", 0.1, 0, 3 * hour}, {2, "Codex", 0.1, 0, 3 * hour}, {3, "Codex", 0.05, 0, 3 * hour}}).empty())
        << "a group below minGB together";
}

TEST(StaleWork, AppsAndTheirWindows) {
    FrontTracker fronts = tracked();
    // All five apps are first seen five hours ago, past the limit of four.
    fronts.present({10, 11, 12, 13, 14}, {}, t0 - 5 * hour);
    fronts.front(11, std::nullopt, "", t0 - 1 * hour);
    // Dated before the front call above, so the windows count as five hours old while app 11 keeps
    // its use of an hour ago.
    fronts.present(
        {10, 11, 12, 13, 14},
        {{10, {{1, "Plan"}, {2, ""}, {3, "Fresh"}}}, {11, {{7, "Old"}, {8, "Also old"}}}, {13, {{9, "Only"}}}},
        t0 - 5 * hour);
    // Refreshes window 3 along with the app, and windows 1 and 2 keep their age.
    fronts.front(10, WindowKey{10, 3}, "Fresh", t0 - 1 * hour);  // the app came to the front an hour ago

    std::vector<App> apps{
        {10, "Browser", 1, 0},  // frontmost: never an app item, but its old windows count
        {11, "Editor", 2, 0},   // in front an hour ago: its two old windows count
        {12, "Mail", 0.5, 0},   // idle five hours: an app item
        {13, "Notes", 1, 0},    // one tracked window: no window item
        {14, "Tiny", 0.2, 0},   // below minGB: nothing at all
    };
    // Makes Notes itself recently used, so it yields no app item and its single old window is put
    // to the test.
    fronts.appSeen[13] = t0;
    auto items = find({}, apps, fronts, {10, 11, 13, 14}, 10);
    // Windows carry no memory figures, so they sort after the app. Their idle times are equal too,
    // so they keep the order of the apps and of their windows.
    EXPECT_EQ(ids(items),
              (std::vector<std::string>{"app-12", "window-10-1", "window-10-2", "window-11-7", "window-11-8"}));
    EXPECT_EQ(items[0], StaleItem("app-12", Kind::app, "Mail", 0.5, 0, 5 * hour, 12, std::nullopt));
    EXPECT_EQ(items[1], StaleItem("window-10-1", Kind::window, "Browser: “Plan”", 0, 0, 5 * hour, 10, 1));
    EXPECT_EQ(items[2].title, "Browser: a window") << "a blanked title";
    EXPECT_EQ(items[3].title, "Editor: “Old”");

    auto watchless = find({}, apps, fronts, {}, 10);
    EXPECT_EQ(ids(watchless), (std::vector<std::string>{"app-12"})) << "windows only of watched apps";
}

TEST(StaleWork, WithoutAFrontSourceNoAppOrWindowIsJudgedUnused) {
    FrontTracker fronts;  // no desktop session tells what is in front
    // Nine hours is past the limits for apps and windows alike, so only the missing source holds
    // them back.
    fronts.present({10, 11}, {{10, {{1, "Plan"}, {2, "Old"}}}}, t0 - 9 * hour);
    auto items =
        find({{1, "Claude Code in shop", 1, 0, 3 * hour}}, {{10, "Browser", 2, 0}, {11, "Mail", 1, 0}}, fronts, {10});
    EXPECT_EQ(ids(items), (std::vector<std::string>{"session-1"})) << "sessions are judged by their own quiet";

    // The same data now gives app items. Browser is watched and has two old windows, but they are
    // not listed beside an item for the app itself.
    fronts.hasSource = true;
    EXPECT_EQ(ids(find({}, {{10, "Browser", 2, 0}, {11, "Mail", 1, 0}}, fronts, {10})),
              (std::vector<std::string>{"app-10", "app-11"}));
}

TEST(StaleWork, SortedBySwapThenSizeThenIdleTimeTiesFirstSeenFirst) {
    FrontTracker fronts = tracked();
    fronts.present({20, 21, 22, 23}, {}, t0 - 6 * hour);
    // session-2 leads on swap and session-1 on its 4 GB. The others hold 1 GB with none swapped,
    // so the apps at six hours come before Goose at three. The four apps tie and keep the order
    // given, Zed before Alpha, which calls for a stable sort.
    auto items = find(
        {
            {1, "Codex in a", 4, 0, 3 * hour},
            {2, "Aider in b", 1, 0.5, 3 * hour},
            {3, "Goose", 1, 0, 3 * hour},
        },
        {{20, "Zed", 1, 0}, {21, "Alpha", 1, 0}, {22, "Same", 1, 0}, {23, "Same", 1, 0}}, fronts);
    EXPECT_EQ(ids(items),
              (std::vector<std::string>{"session-2", "session-1", "app-20", "app-21", "app-22", "app-23", "session-3"}))
        << "1 GB with 0.5 GB swapped comes before 4 GB with none; equal items keep their order";
}

TEST(StaleWork, ToolsAreVisitedInTheOrderFirstSeen) {
    std::vector<Session> sessions;
    for (const char* tool : {"Zeta", "Alpha", "Mid", "Beta"}) sessions.push_back({1, tool, 1, 0, 3 * hour});
    for (int i = 0; i < 4; ++i) sessions[i].pid = 100 + i;
    // The four sessions tie in size and idle time, so the order in which the tools appear decides.
    // Grouping sorted by name would put Alpha first.
    EXPECT_EQ(ids(find(sessions)),
              (std::vector<std::string>{"session-100", "session-101", "session-102", "session-103"}));
}

TEST(StaleWork, OutsideTitlesStayOnOneLine) {
    FrontTracker fronts = tracked();
    // Two windows are needed, since an app with a single one gives no window items.
    fronts.present({10}, {{10, {{1, "line\none"}, {2, "x"}}}}, t0 - 5 * hour);
    // Keeps the app itself fresh, because an item for the app would take the place of those for
    // its windows.
    fronts.appSeen[10] = t0;
    auto items = find({}, {{10, "Browser", 1, 0}}, fronts, {10});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].title, "Browser: “line one”");
}

TEST(StaleWork, FolderLabels) {
    struct Case {
        const char* path;
        const char* label;
    };
    // The two-part label needs a folder before "/.claude/worktrees/" and a name after it, and
    // folders below that name are dropped. Otherwise the last part of the path is the label. The
    // last marker counts: in the path with two of them no name follows the second, so the result
    // is "worktrees", not "p › w".
    const Case cases[] = {
        {"/Users/me/src/shop/.claude/worktrees/fix-cart/app", "shop › fix-cart"},
        {"/Users/me/src/shop", "shop"},
        {"/Users/me/src/shop/", "shop"},
        {".claude/worktrees/x", "x"},
        {"/a/.claude/worktrees", "worktrees"},
        {"/p/.claude/worktrees/w/.claude/worktrees", "worktrees"},
        {"/p/other/worktrees/w", "w"},
        {"/", "/"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(StaleWork::folderLabel(c.path), c.label) << c.path;
}
