/*
 * Checks how readings of AI servers, dev process groups, idle sessions and apps become a short
 * list of things a person may stop to free memory. The first tests feed hand-made readings to
 * freeChoices, which filters and caps them per kind and writes the id, texts and pids of each
 * offer. The later ones follow such a list through its life: refreshed matches it against newer
 * readings, fresh limits it to five minutes, JSON carries it, and offeredDevStart looks up one
 * process in it.
 */
#include "relief/FreeChoice.hpp"

#include <gtest/gtest.h>

#include "foundation/JsonCoding.hpp"
#include "relief/StrugglingMenu.hpp"

using namespace tolvar;
using Kind = FreeChoice::Kind;

namespace {

const Date t0{1'700'000'000};

// Reduces a list to its ids, so one comparison covers both which choices were made and their
// order.
std::vector<std::string> ids(const std::vector<FreeChoice>& choices) {
    std::vector<std::string> out;
    for (const auto& c : choices) out.push_back(c.id);
    return out;
}

// With pids left empty the item stands for the single process pid. A filled list makes it a group,
// and the offer then takes its pids from that list.
StaleItem session(std::string id, double gb, double idle, std::int32_t pid, std::vector<std::int32_t> pids = {}) {
    return StaleItem(std::move(id), StaleItem::Kind::session, "Claude Code in shop", gb, 0, idle, pid, std::nullopt,
                     std::move(pids));
}

}  // namespace

TEST(FreeChoices, AIServers) {
    // The last two fields are GB and idle seconds. Server 2 falls out by size and leaves its place
    // free, so 1, 3 and 4 fill the three places and 5 comes too late.
    std::vector<AIServerProcess> servers{
        {1, "ollama", "Ollama", 6, 59}, {2, "lms", "LM Studio", 0.4, 0}, {3, "llama-server", "llama.cpp", 2, 60},
        {4, "mlx", "MLX", 1, 7200},     {5, "vllm", "vLLM", 0.5, 600},
    };
    auto choices = freeChoices(servers, {}, {}, {}, {});
    EXPECT_EQ(ids(choices), (std::vector<std::string>{"ai:1", "ai:3", "ai:4"}))
        << "0.4 GB is not offered, nor a fourth server";
    // Below 60 seconds a server counts as in use: 59 gives "in use now", while the 60 of the next
    // server gives "idle 1 min" and 7200 gives "idle 2 h".
    EXPECT_EQ(choices[0], (FreeChoice{"ai:1",
                                      Kind::aiServer,
                                      "ollama",
                                      "Ollama · local AI server · in use now · 6.0 GB",
                                      6,
                                      {1},
                                      "Stops ollama and frees the model it holds. Anything using it right now (a chat, "
                                      "an app, a script) loses the answer in progress. Tolvar won't start it again; "
                                      "Ollama loads the model again the next time something asks for it."}));
    EXPECT_EQ(choices[1].detail, "llama.cpp · local AI server · idle 1 min · 2.0 GB");
    // Checks just the closing advice, which depends on the server. If the marker "again; " were
    // missing, find would give npos and substr would throw, which fails the test too.
    EXPECT_EQ(choices[1].risk.substr(choices[1].risk.find("again; ")),
              "again; Start it again yourself when memory is fine.");
    EXPECT_EQ(choices[2].detail, "MLX · local AI server · idle 2 h · 1.0 GB");
    EXPECT_EQ(choices[2].action(), "Stop");
}

TEST(FreeChoices, DeveloperGroups) {
    // Forty pids, more than one offer may carry, to reach the cap of 30 checked below.
    std::vector<std::int32_t> forty;
    for (int i = 0; i < 40; ++i) forty.push_back(1000 + i);
    // Unlike a server, a group of 0.4 GB still gets an offer; the fifth is dropped by the count
    // alone.
    std::vector<DevGroup> groups{
        {"/Users/me/src/shop", 3.26, forty, {"node", "vite", "esbuild", "jest", "tsc"}},
        {"/Users/me/src/shop/.claude/worktrees/fix-cart", 1, {7}, {"node"}},
        {"/Users/me/src/api", 0.5, {8, 9}, {"cargo", "rust-analyzer"}},
        {"/Users/me/src/four", 0.4, {10}, {"go"}},
        {"/Users/me/src/five", 0.3, {11}, {"deno"}},
    };
    auto choices = freeChoices({}, groups, {}, {}, {});
    ASSERT_EQ(choices.size(), 4u) << "a fifth group is not offered";
    EXPECT_EQ(choices[0].id, "dev:/Users/me/src/shop");
    EXPECT_EQ(choices[0].title, "shop");
    // Three tool names are spelled out and the rest counted, so five names give "and 2 more". 3.26
    // GB is rounded to one decimal.
    EXPECT_EQ(choices[0].detail, "node, vite, esbuild and 2 more · 40 processes · 3.3 GB");
    // The detail reports all 40 processes, but the offer carries only the first 30 pids, in the
    // given order.
    EXPECT_EQ(choices[0].pids, std::vector<std::int32_t>(forty.begin(), forty.begin() + 30));
    EXPECT_EQ(choices[0].risk,
              "Stops the dev servers and test runs in this folder, with their workers. A test run in "
              "progress is cut short; start it again when memory is fine.");
    // A folder under .claude/worktrees is titled by its project and the worktree's own name, which
    // tells it apart from the main folder, titled just "shop".
    EXPECT_EQ(choices[1].title, "shop › fix-cart");
    EXPECT_EQ(choices[1].detail, "node · 1 process · 1.0 GB");
    EXPECT_EQ(choices[2].detail, "cargo, rust-analyzer · 2 processes · 0.5 GB");
}

TEST(FreeChoices, IdleSessionsOnly) {
    // The app and the window are passed over despite the longest idle times, and they use up none
    // of the three places. The session idle for only 20 seconds is offered all the same.
    std::vector<StaleItem> stale{
        StaleItem("app-5", StaleItem::Kind::app, "Mail", 2, 0, 99999, 5, std::nullopt),
        session("session-7", 1.5, 20, 7),
        StaleItem("window-5-9", StaleItem::Kind::window, "Mail: a window", 0, 0, 99999, 5, 9),
        session("sessions-Claude Code", 2.5, 7200, 8, {8, 9, 10}),
        session("session-11", 1, 3600, 11),
        session("session-12", 1, 3600, 12),
    };
    auto choices = freeChoices({}, {}, stale, {}, {});
    EXPECT_EQ(ids(choices),
              (std::vector<std::string>{"session:session-7", "session:sessions-Claude Code", "session:session-11"}));
    // An idle time under a minute is shown as one: 20 seconds reads "Idle 1 min". The item's own
    // id is kept whole behind "session:", and its empty pid list turns into the single pid 7.
    EXPECT_EQ(choices[0],
              (FreeChoice{"session:session-7",
                          Kind::session,
                          "Claude Code in shop",
                          "Idle 1 min · 1.5 GB",
                          1.5,
                          {7},
                          "Ends the session and what it started. Its conversation is saved; resume it later "
                          "with claude --resume."}));
    EXPECT_EQ(choices[1].pids, (std::vector<std::int32_t>{8, 9, 10}));
    EXPECT_EQ(choices[1].detail, "Idle 2 h · 2.5 GB");
}

TEST(FreeChoices, Apps) {
    // The fields are path, name, pid, process count and GB. The second app drops out for lack of a
    // pid, the third and fifth by skip names, all before the cap of three is counted, so the sixth
    // still gets the last place.
    std::vector<AppTotal> apps{
        {"/Applications/Xcode.app", "Xcode", 1, 9, 8},
        {"/Applications/NoPid.app", "NoPid", std::nullopt, 3, 7},
        {"/Applications/Claude.app", "Claude", 2, 4, 6},
        {"/Applications/Safari.app", "Safari", 3, 12, 5},
        {"/Applications/My CURSOR Fork.app", "My CURSOR Fork", 4, 2, 4.5},
        {"/Applications/Mail.app", "Mail", 5, 1, 3},
        {"/Applications/Small.app", "Small", 6, 1, 0.4},
        {"/Applications/Notes.app", "Notes", 7, 2, 1},
        {"/Applications/Maps.app", "Maps", 8, 2, 0.9},
    };
    // A skip name matches inside a longer app name and in any letter case: "cursor" hits "My
    // CURSOR Fork".
    auto choices = freeChoices({}, {}, {}, apps, {"claude", "cursor", ""});
    EXPECT_EQ(ids(choices), (std::vector<std::string>{"app:/Applications/Xcode.app", "app:/Applications/Safari.app",
                                                      "app:/Applications/Mail.app"}))
        << "no pid, a skip name in any case, a fourth app: not offered; an empty skip name skips nothing";
    // The id is built from the path and not the pid, so it stays the same when the app is
    // restarted.
    EXPECT_EQ(choices[2], (FreeChoice{"app:/Applications/Mail.app",
                                      Kind::app,
                                      "Mail",
                                      "1 process · 3.0 GB",
                                      3,
                                      {5},
                                      "Mail is asked to quit the normal way, so it can ask to save. Open windows and "
                                      "tabs close."}));
    EXPECT_EQ(choices[0].detail, "9 processes · 8.0 GB");
    EXPECT_EQ(choices[0].action(), "Quit");
}

TEST(FreeChoices, RunsInTheirOrderWhateverTheSizes) {
    // One entry of each kind, with sizes that run against the order: 0.5 GB comes before 30, 50
    // and 90. Sorting the whole list by size would fail here.
    auto choices = freeChoices({{1, "ollama", "Ollama", 0.5, 0}}, {{"/p/big", 30, {2}, {"node"}}},
                               {session("session-3", 50, 9000, 3)}, {{"/A.app", "A", 4, 1, 90}}, {});
    EXPECT_EQ(ids(choices), (std::vector<std::string>{"ai:1", "dev:/p/big", "session:session-3", "app:/A.app"}));
}

TEST(FreeChoices, OutsideNamesStayOnOneLine) {
    // A process name may hold a line break. It becomes a space in the title, and the risk text,
    // which quotes the same name, must not contain one either.
    auto choices = freeChoices({{1, "evil\nname", "Ollama", 1, 0}}, {}, {}, {}, {});
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].title, "evil name");
    EXPECT_EQ(choices[0].risk.find('\n'), std::string::npos);
}

// refreshed takes the shown list first and the newer one second. The result follows the order of
// the first and takes its values from the second.
TEST(FreeChoices, RefreshedKeepsTheOrderAndOnlyShrinks) {
    FreeChoice a{"app:/A.app", Kind::app, "A", "", 1, {1}, ""};
    FreeChoice b{"ai:2", Kind::aiServer, "B", "", 2, {2}, ""};
    // Versions of one id that differ only in gb (2, 3 and 4), so the result tells which of them
    // was used.
    FreeChoice b2 = b;
    b2.gb = 3;
    FreeChoice b3 = b;
    b3.gb = 4;
    FreeChoice c{"dev:/c", Kind::dev, "c", "", 3, {3}, ""};
    // a drops out because the fresh list lacks it, c is left out because it was not shown before,
    // and b comes back with 3 GB.
    EXPECT_EQ(refreshed({a, b}, {b2, c, b3}), std::vector<FreeChoice>{b2}) << "the first fresh choice of an id counts";
    EXPECT_EQ(refreshed({b, a}, {a, b2}), (std::vector<FreeChoice>{b2, a}));
    EXPECT_TRUE(refreshed({}, {a}).empty());
}

TEST(FreeChoices, FreshForFiveMinutes) {
    FreeChoices list{t0, {}};
    // The limit is exclusive: 299 seconds is still fresh, 300 is not.
    EXPECT_TRUE(list.fresh(t0 + 299));
    EXPECT_FALSE(list.fresh(t0 + 300));
}

TEST(FreeChoices, JsonFormWithDateAndKindTexts) {
    FreeChoices list{t0, {{"ai:1", Kind::aiServer, "ollama", "d", 1.5, {1, 2}, "r"}}};
    json j = list;
    // The date is written as UTC text and the kind as its enum text. The start times are empty
    // here and leave no key.
    EXPECT_EQ(j, json::parse(R"({"at":"2023-11-14T22:13:20Z","choices":[{"id":"ai:1","kind":"aiServer",
        "title":"ollama","detail":"d","gb":1.5,"pids":[1,2],"risk":"r"}]})"));
    // One unknown kind makes decoding fail for the whole list; the bad choice is not just dropped.
    json badKind = j;
    badKind["choices"][0]["kind"] = "server";
    EXPECT_FALSE(decodeJSON<FreeChoices>(badKind).has_value());
    for (auto kind : {Kind::aiServer, Kind::dev, Kind::session, Kind::app})
        EXPECT_EQ(json(kind).get<std::string>(), std::string(enumText(kind)));
}

// An answer to the menu's stops may act only on a dev project's process it showed, with the start
// it had then, while the offer is fresh.
TEST(FreeChoices, AnOfferedDevProcessIsKnownByItsStartWhileTheOfferIsFresh) {
    // Hides the t0 at the top of the file; the cases below count from this later time.
    const Date t0{1'800'000'000};
    // pids and starts run in parallel: 11 is the second pid, so its start is 110. The system can
    // give a pid to a new process once the old one has ended, so the start is what ties an answer
    // to the process that was shown.
    FreeChoice dev{"dev:/p", Kind::dev, "p", "", 1, {10, 11}, "", {100, 110}};
    FreeChoice server{"ai:20", Kind::aiServer, "llama", "", 4, {20}, "", {200}};
    FreeChoice readBack{"dev:/q", Kind::dev, "q", "", 1, {30}, "", {}};  // no starts: shown from a file
    const std::optional<FreeChoices> shown = FreeChoices{t0, {server, dev, readBack}};
    // start is the expected answer; nullopt means the pid must not be acted on.
    struct Case {
        std::optional<FreeChoices> choices;
        std::int32_t pid;
        Date now;
        std::optional<std::uint64_t> start;
    } cases[] = {
        {shown, 11, t0 + 299, 110},
        {shown, 10, t0, 100},
        {shown, 11, t0 + 300, std::nullopt},     // the offer has lapsed
        {shown, 11, t0 + (-1.0), std::nullopt},  // offered in the future: not by this clock
        {shown, 20, t0, std::nullopt},           // an AI server is no dev project
        {shown, 30, t0, std::nullopt},           // without its start
        {shown, 99, t0, std::nullopt},           // never offered
        {std::nullopt, 10, t0, std::nullopt},    // nothing offered
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrugglingMenu::offeredDevStart(c.choices, c.pid, c.now), c.start)
            << c.pid << " at " << c.now.seconds;
}
