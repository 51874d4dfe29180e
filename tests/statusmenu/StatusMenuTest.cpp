// The status menu as a model: when it is rebuilt and redrawn, and what each choice does.
#include <gtest/gtest.h>

#include <utility>

#include "TempHome.hpp"
#include "foundation/AutoPause.hpp"
#include "foundation/Paths.hpp"
#include "statusmenu/Alerts.hpp"
#include "statusmenu/MenuFace.hpp"
#include "statusmenu/MenuProbe.hpp"
#include "statusmenu/StatusMenu.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// The fixture's clock begins here and moves only when a test moves it, so ages and deadlines are
// exact offsets from this second.
const Date start{1'800'000'000};

// Keeps a history of icon draws but only the latest item list. The count in `shown` still tells a
// rebuild from no rebuild when both lists would be equal.
struct RecordingFace : MenuFace {
    std::vector<std::pair<std::string, std::string>> icons;
    int shown = 0;
    std::vector<MenuItem> items;
    void showIcon(const std::string& name, const std::string& label) override { icons.emplace_back(name, label); }
    void showItems(const std::vector<MenuItem>& i) override {
        ++shown;
        items = i;
    }
};

// Answers inside confirm() itself, so by the time choose() returns the choice has been carried out
// or cancelled. With `hold` set the callback is parked instead, which lets a test move the clock
// between question and answer.
struct AnsweringAlerts : Alerts {
    std::vector<Confirmation> asked;
    // Read when the question is asked, so it must be set before the choice; it has no effect while
    // `hold` is true.
    bool yes = true;
    bool hold = false;  // keeps the question open until the test answers it
    // Tests take the callback out with std::exchange before calling it. That leaves this empty, so
    // a later check for empty proves that no new question was asked.
    std::function<void(bool)> open;
    void confirm(const Confirmation& q, std::function<void(bool)> answer) override {
        asked.push_back(q);
        if (hold)
            open = std::move(answer);
        else
            answer(yes);
    }
};

// Depth first, a parent before its children, so the first of two equal titles wins. The pointer
// leads into the given list and holds only as long as that list is not replaced; null means no
// such title.
const MenuItem* find(const std::vector<MenuItem>& items, const std::string& title) {
    for (const auto& i : items) {
        if (i.title == title) return &i;
        if (const MenuItem* below = find(i.children, title)) return below;
    }
    return nullptr;
}

// Leaves detail, risk and starts at their defaults; a test that needs them sets them afterwards.
// Starts pair with pids by position.
FreeChoice offer(std::string id, FreeChoice::Kind kind, std::string title, double gb, std::vector<std::int32_t> pids) {
    FreeChoice c;
    c.id = std::move(id);
    c.kind = kind;
    c.title = std::move(title);
    c.gb = gb;
    c.pids = std::move(pids);
    return c;
}

class StatusMenuTest : public ::testing::Test {
protected:
    TempHome home;
    // The menu reads this through its clock callback, so changing it ages an offer or a pause
    // without rebuilding anything.
    Date now = start;
    RecordingFace face;
    AnsweringAlerts alerts;
    std::vector<Command> sent;
    std::vector<std::string> opened;
    std::vector<std::string> told;
    std::vector<std::pair<std::int32_t, bool>> quit;
    std::vector<RunningApps::App> apps;
    int freed = 0;
    // True before SetUp builds the menu, so the first list already names the key.
    bool keyHeld = true;
    // Declared last and so destroyed first, while the face, the alerts and the lists its callbacks
    // write to still exist.
    std::unique_ptr<StatusMenu> menu;

    // Each callback records into a fixture member or reads one, so no process is stopped and
    // nothing is opened. They capture `this`, not values: a test that changes `apps` or `keyHeld`
    // later is heard at the menu's next read.
    void SetUp() override {
        StatusMenu::World world;
        world.clock = [this] { return now; };
        world.send = [this](const Command& c) { sent.push_back(c); };
        world.freeMemory = [this] { ++freed; };
        world.apps = [this] { return apps; };
        world.alive = [](const RunningApps::App&) { return true; };
        world.forceQuit = [this](const RunningApps::App& app, bool hung) { quit.emplace_back(app.pid, hung); };
        world.open = [this](const std::string& path) { opened.push_back(path); };
        world.tell = [this](const std::string& text) { told.push_back(text); };
        world.alerts = &alerts;
        world.hotKeyHeld = [this] { return keyHeld; };
        // Building the menu already draws an icon and shows a list, which is why tests compare
        // `shown` with an earlier count, not with zero.
        menu = std::make_unique<StatusMenu>(std::move(world), face);
    }

    // Stamped with the clock as it stands at the call; a Status kept by a test does not follow
    // when `now` moves on.
    Status status() const {
        Status s(now);
        s.system.memoryTotalGB = 16;
        return s;
    }

    // Goes through the list the menu currently offers, so a title that is missing fails the test
    // instead of being chosen anyway.
    void choose(const std::string& title) {
        const MenuItem* item = find(menu->items(), title);
        // A failure returns from this helper alone: the null item is not dereferenced, but the
        // calling test carries on with the failure recorded.
        ASSERT_TRUE(item) << title;
        menu->choose(*item);
    }
    // Goes round the offered list with a hand-made item, so a test can send arguments the menu
    // does not offer now: malformed ones, stale ones, or a pid it left out.
    void chooseItem(const std::string& action, const std::string& argument) {
        MenuItem item;
        item.action = action;
        item.argument = argument;
        menu->choose(item);
    }
};

}  // namespace

TEST_F(StatusMenuTest, StartsAllGoodAndRedrawsTheIconOnlyWhenItsInputsChange) {
    // Drawn by the constructor, before any status has arrived.
    ASSERT_EQ(face.icons.size(), 1u);
    EXPECT_EQ(face.icons[0], std::make_pair(std::string("emblem-default"), std::string("Tolvar: all good")));
    EXPECT_EQ(menu->items().front().title, "All good");
    menu->update(status(), Config{});
    EXPECT_EQ(face.icons.size(), 1u);  // same health, same pause: nothing drawn
    Status down = status();
    down.pausedUntil = now + 3600;
    menu->update(down, Config{});
    ASSERT_EQ(face.icons.size(), 2u);
    EXPECT_EQ(face.icons[1].second, "Tolvar: all good, automatic actions paused");
    // More than 86,460 s ahead counts as no pause.
    down.pausedUntil = now + 86'461;
    // One second past the limit of a day and a minute (86,400 + 60), so the pause label must go
    // again although pausedUntil is still in the future.
    menu->update(down, Config{});
    EXPECT_EQ(face.icons.back().second, "Tolvar: all good");
}

TEST_F(StatusMenuTest, APublishWhileOpenWaitsUntilTheMenuCloses) {
    int before = face.shown;
    menu->opened();
    Status paused = status();
    paused.pausedUntil = now + 600;
    menu->update(paused, Config{});
    // Not only the drawing is held back: items() must also keep the old list, so that what is on
    // screen and what can be chosen stay the same.
    EXPECT_EQ(face.shown, before);
    EXPECT_FALSE(find(menu->items(), "Automatic Actions Paused"));
    menu->closed();
    EXPECT_EQ(face.shown, before + 1);
    EXPECT_TRUE(find(menu->items(), "Automatic Actions Paused"));
    // Closing again with nothing new rebuilds nothing; the probe's click rebuilds only when stale.
    menu->closed();
    // Nothing has changed since the first closing, so neither this click nor the second closed()
    // may add to the count, and the click must leave the menu closed.
    menu->click();
    EXPECT_EQ(face.shown, before + 1);
    EXPECT_FALSE(menu->isOpen());
}

TEST_F(StatusMenuTest, TheHotKeyIsNamedOnlyWhileHeldAndTheMenuFollowsItsLossAndReturn) {
    const std::string withKey = "Slows and stops only what can't lose work · Ctrl+Alt+Super+F works anywhere";
    const std::string withoutKey = "Slows and stops only what can't lose work";
    // Returns a copy: a pointer into items() would not outlive the rebuilds this test causes
    // between its checks.
    auto freeNow = [&] { return *find(menu->items(), "Free Memory Now"); };
    EXPECT_EQ(freeNow().subtitle, withKey);
    EXPECT_EQ(freeNow().key, "f");

    keyHeld = false;  // the display went: the key with it
    // No new status is given; refresh() alone must notice that the answer of hotKeyHeld changed.
    menu->refresh();
    EXPECT_EQ(freeNow().subtitle, withoutKey);
    EXPECT_EQ(freeNow().key, "");

    // Taken again while the menu is open: the open menu stays, and says it once closed.
    menu->opened();
    keyHeld = true;
    menu->refresh();
    EXPECT_EQ(freeNow().subtitle, withoutKey);
    menu->closed();
    EXPECT_EQ(freeNow().subtitle, withKey);
}

TEST_F(StatusMenuTest, PausingShowsAtOnceAndAsksTheHelper) {
    menu->update(status(), Config{});
    choose("For 1 Hour");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Command::pause(60));
    // No update has come since the choice, so the pause shown here is the menu's own, ahead of any
    // status that confirms it.
    EXPECT_TRUE(find(menu->items(), "Automatic Actions Paused"));
    EXPECT_EQ(face.icons.back().first, "media-playback-pause");

    // "Pause 1 More Hour": 30 minutes left gives 90; 1,420 left gives 1,440.
    Status s = status();
    s.pausedUntil = now + 30 * 60;
    menu->update(s, Config{});
    choose("Pause 1 More Hour");
    EXPECT_EQ(sent.back(), Command::pause(90));
    // 1,420 + 60 would be 1,480 minutes; the request is held to one day.
    s.pausedUntil = now + 1420 * 60;
    menu->update(s, Config{});
    choose("Pause 1 More Hour");
    EXPECT_EQ(sent.back(), Command::pause(1440));

    // The last status still has a pause ending 1,420 minutes ahead, yet the list and the icon must
    // show the resume without waiting for a new one.
    choose("Resume Now");
    EXPECT_EQ(sent.back(), Command::plain(Command::Kind::resume));
    EXPECT_TRUE(find(menu->items(), "Pause Automatic Actions"));
    EXPECT_EQ(face.icons.back().first, "emblem-default");
}

// A bad argument has two outcomes. pauseFor: falls back to an hour, while keepItem: and goAway:
// send nothing.
TEST_F(StatusMenuTest, RepresentedObjectsAreReadStrictly) {
    struct Case {
        std::string action, argument;
        // Empty when the choice must send nothing at all.
        std::optional<Command> sends;
    };
    // keepItem: takes days, a bar, then the id, and the id may hold a colon: "365|worktree:w"
    // gives 365 and "worktree:w". Zero days is a valid number and is passed on as 0; a missing bar
    // or "x7" drops the choice. "morning" is worked out from the same `start` the menu's clock
    // gives.
    const Case cases[] = {
        {"pauseFor:", "180", Command::pause(180)},
        {"pauseFor:", "abc", Command::pause(60)},
        {"pauseFor:", "", Command::pause(60)},
        {"pauseFor:", "morning", Command::pause(AutoPause::minutesUntilMorning(start))},
        {"keepItem:", "0|session:abc", Command::keepFor(0, "session:abc")},
        {"keepItem:", "365|worktree:w", Command::keepFor(365, "worktree:w")},
        {"keepItem:", "session:abc", std::nullopt},
        {"keepItem:", "x7|session:abc", std::nullopt},
        {"goAway:", "14", Command::away(14)},
        {"goAway:", "two", std::nullopt},
        {"keepAllWeek", "", Command::keepAllSoon(7)},
        {"restart:", "api", Command::restart("api")},
        {"stopNow:", "device:androidEmulator", Command::stopNow("device:androidEmulator")},
        {"back", "", Command::plain(Command::Kind::back)},
        {"noSuchAction", "1", std::nullopt},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so a command left from the one before can't pass for this one's.
        sent.clear();
        chooseItem(c.action, c.argument);
        if (c.sends) {
            ASSERT_EQ(sent.size(), 1u) << c.action << " " << c.argument;
            EXPECT_EQ(sent[0], *c.sends) << c.action << " " << c.argument;
        } else {
            EXPECT_TRUE(sent.empty()) << c.action << " " << c.argument;
        }
    }
}

TEST_F(StatusMenuTest, NumbersAreASignAndDigitsWithinRange) {
    EXPECT_EQ(StatusMenu::number("42"), 42);
    EXPECT_EQ(StatusMenu::number("+7"), 7);
    EXPECT_EQ(StatusMenu::number("-3"), -3);
    // The whole text must be a number: spaces, a second sign, hex and exponents are refused rather
    // than read up to the first odd character. Twenty nines are more than 64 bits hold and must
    // give no value, not a clamped one.
    for (const char* bad : {"", "+", "-", "+-5", "4 2", "0x10", "99999999999999999999", "1e3", " 5"})
        EXPECT_FALSE(StatusMenu::number(bad)) << bad;
}

TEST_F(StatusMenuTest, FreeMemoryNowRunsTheHelpersFreeing) {
    choose("Free Memory Now");
    EXPECT_EQ(freed, 1);
    // Freeing goes through its own callback and must not also be sent as a command.
    EXPECT_TRUE(sent.empty());
}

TEST_F(StatusMenuTest, StoppingAChoiceAsksFirstAndOnlyWhileTheChoicesAreFresh) {
    Status s = status();
    FreeChoice ai = offer("ai:4242", FreeChoice::Kind::aiServer, "Ollama", 9.5, {4242});
    ai.detail = "holds a big model";
    ai.risk = "The model loads again when asked.";
    // 299 s old, one second inside the five-minute limit.
    s.freeChoices = FreeChoices{now - 299, {ai}};
    menu->update(s, Config{});
    choose("Stop Ollama (9.5 GB)…");
    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].title, "Stop Ollama?");
    EXPECT_EQ(alerts.asked[0].button, "Stop");
    ASSERT_EQ(sent.size(), 1u);
    // The offer's starts were left empty, so the expected command is built from the pid alone.
    EXPECT_EQ(sent[0], Command::stopAIServer(4242));

    // Cancel sends nothing; choices grown too old show no question.
    alerts.yes = false;
    chooseItem("stopChoice:", "ai:4242");
    EXPECT_EQ(alerts.asked.size(), 2u);
    EXPECT_EQ(sent.size(), 1u);
    // 299 + 2 = 301 s: the same choice is now too old, and the count of questions must stay at 2.
    now = now + 2;
    chooseItem("stopChoice:", "ai:4242");
    EXPECT_EQ(alerts.asked.size(), 2u);
}

// A question stays on screen until answered: the answer carries each process's start as offered,
// and one given once the offer is stale acts on nothing and says so.
TEST_F(StatusMenuTest, AStopAnsweredAfterTheOfferWentStaleActsOnNothingAndSaysSo) {
    Status s = status();
    FreeChoice ai = offer("ai:4242", FreeChoice::Kind::aiServer, "Ollama", 9.5, {4242});
    // Told apart from a reused pid by its start: the same number with another start is another
    // process.
    ai.starts = {1'799'000'000};
    FreeChoice dev = offer("dev:/home/me/shop", FreeChoice::Kind::dev, "shop", 1.5, {51, 52});
    dev.starts = {1'799'000'100, 1'799'000'200};
    s.freeChoices = FreeChoices{now - 10, {ai, dev}};
    menu->update(s, Config{});
    alerts.hold = true;

    choose("Stop Ollama (9.5 GB)…");
    ASSERT_TRUE(alerts.open);
    // 10 + 290 = 300 s. The limit itself already counts as stale, although the offer was fresh
    // when the question was asked.
    now = now + 290;  // the offer is 300 s old
    std::exchange(alerts.open, nullptr)(true);
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0],
              "Didn't stop Ollama: the offer was more than 5 minutes old when you answered, and what runs may have "
              "changed since. Free Memory Now in Tolvar's menu makes a fresh one.");

    // A fresh offer for the other side of the limit: answered at 299 s it still acts, and one
    // second later a new choice is not even asked about.
    s.freeChoices->at = now;
    menu->update(s, Config{});
    choose("Stop Ollama (9.5 GB)…");
    now = now + 299;
    std::exchange(alerts.open, nullptr)(true);
    now = now + 1;
    chooseItem("stopChoice:", "dev:/home/me/shop");
    EXPECT_FALSE(alerts.open) << "too old to offer: no question";
    s.freeChoices->at = now;
    menu->update(s, Config{});
    chooseItem("stopChoice:", "dev:/home/me/shop");
    std::exchange(alerts.open, nullptr)(true);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], Command::stopAIServer(4242, 1'799'000'000));
    // Both lists keep the order of the offer, since each start belongs to the pid at its own
    // position.
    EXPECT_EQ(sent[1], Command::stopWork({51, 52}, {1'799'000'100, 1'799'000'200}));
    // Still the one message from the late answer; the choice that was too old to ask about said
    // nothing.
    EXPECT_EQ(told.size(), 1u);
}

TEST_F(StatusMenuTest, ForceQuitAsksFirstAndOffersHungAppsFirstButNeverTolvar) {
    // Two of these four may be offered. Tolvar itself is left out, and so is Agent, the one whose
    // last field is false.
    apps = {{101, 5, "Editor", "org.example.Editor", "/opt/editor", true},
            {102, 5, "Browser", "org.example.Browser", "/opt/browser", true},
            {103, 5, "Tolvar", "tolvar", "/usr/bin", true},
            {104, 5, "Agent", "org.example.Agent", "/usr/lib/agent", false}};
    Status s = status();
    HungApp hung;
    // Matches Browser by pid, which must lift it above Editor although Editor comes first in
    // `apps`.
    hung.program.pid = 102;
    s.hung = {hung};
    menu->update(s, Config{});
    const MenuItem* forceQuit = find(menu->items(), "Force Quit an App");
    ASSERT_TRUE(forceQuit);
    ASSERT_EQ(forceQuit->children.size(), 2u);
    EXPECT_EQ(forceQuit->children[0].title, "Browser…");
    EXPECT_EQ(forceQuit->children[0].subtitle, "Not responding");
    EXPECT_EQ(forceQuit->children[1].title, "Editor…");

    alerts.yes = false;
    choose("Browser…");
    EXPECT_TRUE(quit.empty());
    alerts.yes = true;
    choose("Browser…");
    // One question for each choice, the cancelled one included; a cancelled choice must not be
    // remembered as consent.
    ASSERT_EQ(alerts.asked.size(), 2u);
    EXPECT_EQ(alerts.asked[1].title, "Force quit Browser?");
    EXPECT_EQ(alerts.asked[1].button, "Force Quit");
    ASSERT_EQ(quit.size(), 1u);
    // The hung flag from the status travels with the pid to forceQuit.
    EXPECT_EQ(quit[0], std::make_pair(102, true));
    // A pid the last rebuild did not offer does nothing.
    chooseItem("forceQuitApp:", "103");
    // 103 is running, but it is Tolvar and was not offered, so a hand-made item can't reach it.
    // "abc" is no pid at all.
    chooseItem("forceQuitApp:", "abc");
    EXPECT_EQ(quit.size(), 1u);
}

TEST_F(StatusMenuTest, OpenLogOpensOnlyARegularFileOfTheLogsFolder) {
    home.write("logs/service-api.log", "started\n");
    chooseItem("openLog:", "api");
    chooseItem("openLog:", "web");        // no log yet: the folder
    chooseItem("openLog:", "../config");  // not a plain id: the folder
    // The link sits in the logs folder under a well-formed name, so neither the id nor the place
    // rules it out; what must is that it is a link.
    ASSERT_EQ(symlink((home.path() + "/config.json").c_str(), (home.path() + "/logs/service-link.log").c_str()), 0);
    chooseItem("openLog:", "link");  // a link is no regular file
    chooseItem("openApp", "");
    chooseItem("openSettings", "");
    // In the order of the choices: the one real log, the folder for each of the three refusals,
    // then the home folder and the config.
    std::vector<std::string> expected = {
        Paths::serviceLog("api"), Paths::logs(), Paths::logs(), Paths::logs(), Paths::home(), Paths::config()};
    EXPECT_EQ(opened, expected);
}

TEST(MenuProbe, TheLineReadsThePercentilesOfTheSortedWindow) {
    std::vector<double> samples;
    // Added from 98 down to 0, so the right figures come out only if the samples are sorted first.
    for (int i = 49; i >= 0; --i) samples.push_back(i * 2.0);
    // 50 samples: the median is index 25 (50 ms), the p95 index 47 (94 ms).
    EXPECT_EQ(menuProbeLine(samples), "PROBE menu ready in: median 50 ms, p95 94 ms, slowest 98 ms (50 clicks)");
    // With a single sample every figure must fall on index 0; an index one too high would read
    // past the end.
    EXPECT_EQ(menuProbeLine({2000}), "PROBE menu ready in: median 2000 ms, p95 2000 ms, slowest 2000 ms (1 clicks)");
}
