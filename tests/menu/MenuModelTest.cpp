// The status menu's items built from a status record and configuration.
#include <gtest/gtest.h>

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
