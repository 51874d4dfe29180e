// The status menu's items built from a status record and configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "menu/MenuModel.hpp"

using namespace tolvar;

namespace {

const Date now{1'800'000'000};

std::vector<std::string> titles(const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.kind == MenuItem::Kind::separator ? "---" : i.title);
    return out;
}

const MenuItem* find(const std::vector<MenuItem>& items, const std::string& title) {
    for (const auto& i : items)
        if (i.title == title) return &i;
    return nullptr;
}

Status freshStatus() {
    Status s(now);
    s.system.cpuPercent = 12.4;
    s.system.memoryTotalGB = 16;
    s.system.memoryUsedGB = 8;
    s.system.diskFreeGB = 100;
    return s;
}

}  // namespace

TEST(MenuModel, AFreshHelpersMenu) {
    auto menu = MenuModel::build(freshStatus(), Config{}, now, {});
    ASSERT_FALSE(menu.empty());
    EXPECT_EQ(menu[0].title, "All good");
    EXPECT_EQ(menu[0].subtitle, "Nothing needs a look");
    EXPECT_EQ(menu[1].title, "CPU 12% · Memory 50%");
    // No services: the readings are followed by one separator and the slow section's header.
    EXPECT_EQ(menu[2].kind, MenuItem::Kind::separator);
    EXPECT_EQ(menu[3].title, "When the computer is slow");
    EXPECT_EQ(menu[4].title, "Free Memory Now");
    const MenuItem* forceQuit = find(menu, "Force Quit an App");
    ASSERT_TRUE(forceQuit);
    EXPECT_EQ(titles(forceQuit->children), std::vector<std::string>{"No apps to force quit"});
    EXPECT_FALSE(forceQuit->children[0].enabled());
    EXPECT_EQ(menu.back().title, "Settings…");
    for (const auto& i : menu) EXPECT_EQ(i.title.find("Quit Tolvar"), std::string::npos);
}

TEST(MenuModel, StateIconNamesAndKeys) {
    // Names whose look was checked in the common themes: calm, warning, error, pause.
    EXPECT_EQ(MenuModel::iconName(Status::Health::good, false), "emblem-default");
    EXPECT_EQ(MenuModel::iconName(Status::Health::warning, false), "dialog-warning");
    EXPECT_EQ(MenuModel::iconName(Status::Health::bad, false), "dialog-error");
    EXPECT_EQ(MenuModel::iconName(Status::Health::bad, true), "media-playback-pause");

    // Only the global hot key is shown as a key, and only while it is held; the way in has letters.
    for (bool hotKey : {true, false}) {
        auto menu = MenuModel::build(freshStatus(), Config{}, now, {}, hotKey);
        EXPECT_EQ(find(menu, "Free Memory Now")->key, hotKey ? "f" : "") << hotKey;
        for (const char* title : {"Open Tolvar", "Settings…"}) {
            ASSERT_TRUE(find(menu, title)) << title;
            EXPECT_EQ(find(menu, title)->key, "") << title;
        }
        EXPECT_EQ(find(menu, "Open Tolvar")->mnemonic, 'O');
        EXPECT_EQ(find(menu, "Settings…")->mnemonic, 'S');
    }
}

TEST(MenuModel, HeadsUpItems) {
    Status s = freshStatus();
    HeadsUp::Pending device;
    device.id = "device:androidEmulator";
    device.what = "the Android emulator";
    device.why = "it looks unused";
    device.verb = "Shut down";
    device.due = now + 20;
    HeadsUp::Pending ai = device;
    ai.id = "ai:42";
    ai.what = "ollama";
    ai.verb = "Stop";
    ai.due = now + 150;
    s.headsUp = std::vector<HeadsUp::Pending>{device, ai};
    auto menu = MenuModel::build(s, Config{}, now, {});
    EXPECT_EQ(menu[1].title, "Shutting down the Android emulator in 1 min");
    EXPECT_EQ(menu[1].subtitle, "It looks unused");
    EXPECT_EQ(titles(menu[1].children), (std::vector<std::string>{"Keep It Running", "Shut down Now"}));
    EXPECT_EQ(menu[1].children[1].argument, "device:androidEmulator");
    EXPECT_EQ(menu[2].title, "Stopping ollama in 3 min");  // 2.5 rounds away from zero
}

TEST(MenuModel, PausingAndGoingAway) {
    Status s = freshStatus();
    Config c;
    auto fresh = MenuModel::build(s, c, now, {});
    auto pause = find(fresh, "Pause Automatic Actions");
    ASSERT_TRUE(pause);
    EXPECT_EQ(pause->children[0].action, "pauseFor:");
    EXPECT_EQ(pause->children[0].argument, "60");
    EXPECT_TRUE(find(pause->children, "For a Week"));

    s.pausedUntil = now + 3600;
    auto menu = MenuModel::build(s, c, now, {});
    auto paused = find(menu, "Automatic Actions Paused");
    ASSERT_TRUE(paused);
    EXPECT_EQ(titles(paused->children), (std::vector<std::string>{"Resume Now", "Pause 1 More Hour"}));
    EXPECT_EQ(MenuModel::iconName(Status::Health::good, MenuModel::paused(s, now)), "media-playback-pause");

    s.pausedUntil = now + 86'461;  // too far ahead to count
    EXPECT_FALSE(MenuModel::paused(s, now));
    EXPECT_TRUE(find(MenuModel::build(s, c, now, {}), "Pause Automatic Actions"));

    s.pausedUntil.reset();
    c.agents.awayUntil = now.seconds + 7 * 86'400;
    menu = MenuModel::build(s, c, now, {});
    pause = find(menu, "Pause Automatic Actions");
    ASSERT_TRUE(pause);
    EXPECT_FALSE(find(pause->children, "For a Week"));
    bool away = false;
    for (const auto& i : menu) away = away || i.title.starts_with("Away Until ");
    EXPECT_TRUE(away);
}

TEST(MenuModel, ForceQuitOffersHungFirstAndNeverTolvar) {
    Status s = freshStatus();
    HungApp hung;
    hung.program.pid = 30;
    s.hung = {hung};
    std::vector<StrugglingMenu::RunningApp> apps = {{10, "Zed", "dev.zed.Zed"},
                                                    {20, "firefox", "firefox"},
                                                    {30, "Slack", "slack"},
                                                    {40, "Tolvar", "tolvar"},
                                                    {50, "Files", "org.gnome.Nautilus"},
                                                    // the desktop's own, by program or by name
                                                    {60, "Panel", "xfce4-panel", "xfce4-panel"},
                                                    {61, "Desktop", "xfce-desktop", "xfdesktop"},
                                                    {62, "Thunar", "org.xfce.Thunar"}};
    // Whatever the never list says: here it is empty.
    Config config;
    config.calm.never.clear();
    auto menu = MenuModel::build(s, config, now, apps);
    auto forceQuit = find(menu, "Force Quit an App");
    ASSERT_TRUE(forceQuit);
    EXPECT_EQ(titles(forceQuit->children), (std::vector<std::string>{"Slack…", "firefox…", "Zed…"}));
    EXPECT_EQ(forceQuit->children[0].subtitle, "Not responding");
    EXPECT_EQ(forceQuit->children[0].argument, "30");
}

TEST(MenuModel, TidySoonListsTwelveAndCountsTheRest) {
    Status s = freshStatus();
    std::vector<TidySoon::Item> items;
    for (int i = 0; i < 15; ++i) {
        TidySoon::Item item;
        item.id = (i == 0 ? "session:" : "worktree:") + std::to_string(i);
        item.kind = i == 0 ? TidySoon::Item::Kind::session : TidySoon::Item::Kind::worktree;
        item.title = "item " + std::to_string(i);
        item.folder = "/home/u/code/w" + std::to_string(i);
        item.due = now + 3 * 86'400;
        items.push_back(item);
    }
    s.tidySoon = items;
    auto menu = MenuModel::build(s, Config{}, now, {});
    auto soon = find(menu, "Tidying Soon: 1 session, 14 worktrees");
    ASSERT_TRUE(soon);
    EXPECT_EQ(soon->subtitle, "In about 3 days · keep any of them");
    ASSERT_EQ(soon->children.size(), 2u + 12 + 1);
    EXPECT_EQ(soon->children.back().title, "and 3 more");
    EXPECT_EQ(soon->children[2].subtitle, "Session · w0");
    EXPECT_EQ(soon->children[2].children[2].argument, "0|session:0");
}

namespace {

// Every icon of the menu and its submenus, each with the title of its row.
void collectIcons(const std::vector<MenuItem>& items, std::vector<std::pair<std::string, std::string>>& out) {
    for (const auto& i : items) {
        if (!i.icon.empty()) out.emplace_back(i.title, i.icon);
        collectIcons(i.children, out);
    }
}

}  // namespace

TEST(MenuModel, TheHotKeysWordsOnlyWhileItIsHeld) {
    for (bool held : {true, false}) {
        SCOPED_TRACE(held);
        auto menu = MenuModel::build(freshStatus(), Config{}, now, {}, held);
        const MenuItem* freeNow = find(menu, "Free Memory Now");
        ASSERT_TRUE(freeNow);
        EXPECT_EQ(freeNow->subtitle, held
                                         ? "Slows and stops only what can't lose work · Ctrl+Alt+Super+F works anywhere"
                                         : "Slows and stops only what can't lose work");
        // Nowhere else either: no row promises the key while another program, Wayland or no display has it.
        std::vector<const MenuItem*> all;
        std::function<void(const std::vector<MenuItem>&)> walk = [&](const std::vector<MenuItem>& items) {
            for (const auto& i : items) {
                all.push_back(&i);
                walk(i.children);
            }
        };
        walk(menu);
        for (const MenuItem* i : all) {
            const bool names = (i->title + i->subtitle).find("Ctrl+Alt+Super") != std::string::npos;
            EXPECT_EQ(names, held && i == freeNow) << i->title;
        }
    }
}

// Each row's icon is one the themes draw at the menu's size: a symbolic name, which themes keep as
// one scalable image (a named icon a theme has only large, like "media-flash", made a row three
// times as tall as its text). Where the Adwaita theme is installed, each name is there at 16 px.
TEST(MenuModel, EachRowsIconIsDrawnAtMenuSize) {
    Status s = freshStatus();
    HungApp hung;
    hung.program.pid = 30;
    s.hung = {hung};
    HeadsUp::Pending heads;
    heads.id = "ai:42";
    heads.what = "ollama";
    heads.why = "idle";
    heads.verb = "Stop";
    heads.due = now + 120;
    s.headsUp = std::vector<HeadsUp::Pending>{heads};
    FreeChoices choices;
    choices.at = now;
    FreeChoice ai;
    ai.id = "ai:42";
    ai.title = "ollama";
    ai.gb = 5;
    ai.pids = {42};
    FreeChoice dev = ai;
    dev.id = "dev:/w";
    dev.kind = FreeChoice::Kind::dev;
    dev.title = "proj";
    choices.choices = {ai, dev};
    s.freeChoices = choices;
    std::vector<TidySoon::Item> items;
    for (auto kind : {TidySoon::Item::Kind::session, TidySoon::Item::Kind::worktree}) {
        TidySoon::Item item;
        item.id = kind == TidySoon::Item::Kind::session ? "session:1" : "worktree:2";
        item.kind = kind;
        item.title = item.id;
        item.folder = "/home/u/w";
        item.due = now + 86'400;
        items.push_back(item);
    }
    s.tidySoon = items;
    Config away;
    away.agents.awayUntil = now.seconds + 86'400;
    Status paused = s;
    paused.pausedUntil = now + 600;

    std::vector<std::pair<std::string, std::string>> icons;
    collectIcons(MenuModel::build(s, away, now, {{30, "Slack", "slack"}}), icons);
    collectIcons(MenuModel::build(paused, Config{}, now, {}), icons);
    std::set<std::string> names;
    for (const auto& [title, icon] : icons) {
        names.insert(icon);
        EXPECT_TRUE(icon.ends_with("-symbolic")) << title << ": " << icon;
    }
    // Every kind of row above carries one: headline, heads-up, readings, both stops, force quit,
    // tidying soon with a session and a worktree, pause and away.
    EXPECT_GE(names.size(), 12u) << testing::PrintToString(names);
    // Stopping a project, stopping an AI server and force quitting an app each look different:
    // different names, and no two of the names the theme draws as the same cross.
    std::map<std::string, std::string> byTitle(icons.begin(), icons.end());
    const std::string stopDev = byTitle.at("Stop proj (5.0 GB)…"), stopAI = byTitle.at("Stop ollama (5.0 GB)…"),
                      forceQuit = byTitle.at("Force Quit an App");
    EXPECT_EQ(std::set<std::string>({stopDev, stopAI, forceQuit}).size(), 3u);
    const std::set<std::string> crosses = {"process-stop-symbolic", "window-close-symbolic"};
    EXPECT_LE(crosses.count(stopDev) + crosses.count(stopAI) + crosses.count(forceQuit), 1u)
        << stopDev << ", " << stopAI << ", " << forceQuit;

    const std::filesystem::path theme = "/usr/share/icons/Adwaita";
    if (!std::filesystem::exists(theme / "index.theme"))
        GTEST_SKIP() << "no Adwaita icon theme to look the names up in";
    std::set<std::string> at16;  // the names the theme has as one scalable image or at 16 px
    for (const auto& dir : std::filesystem::recursive_directory_iterator(theme)) {
        const auto size = dir.path().parent_path().parent_path().filename().string();
        auto file = dir.path().filename().string();
        if (size != "scalable" && size != "16x16") continue;
        at16.insert(file.substr(0, file.find('.')));
    }
    for (const auto& name : names) {
        EXPECT_TRUE(at16.contains(name)) << name << " is not in the theme at 16 px";
    }
}
