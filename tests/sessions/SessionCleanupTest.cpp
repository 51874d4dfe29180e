#include "sessions/SessionCleanup.hpp"

#include <gtest/gtest.h>

#include "foundation/Config.hpp"
#include "foundation/JsonCoding.hpp"
#include "sampling/SessionChild.hpp"
#include "sessions/Leftover.hpp"

using namespace tolvar;

TEST(SessionCleanup, MayCleanWithTheDefaultLists) {
    const Config config;
    const auto& all = KnownTools::all();
    const KnownTool* ollama = &all[10];
    const KnownTool* editor = &all[32];
    struct Case {
        std::string name;
        const KnownTool* tool;
        bool isApp;
        bool expected;
    };
    const std::vector<Case> cases{
        {"vite", nullptr, false, true},
        {"Vite", nullptr, true, false},                       // apps never
        {"code", editor, false, false},                       // known tools other than AI servers
        {"ollama serve", ollama, false, false},               // "ollama" is protected by name
        {"runner", ollama, false, true},                      // a local AI server may be handled
        {"postgres: checkpointer", nullptr, false, false},    // protect list
        {"vim", nullptr, false, false},                       // keep list, whole name
        {"bash (vim)", nullptr, false, false},                // keep list, in brackets
        {"VIM", nullptr, false, false},                       // compared in lower case
        {"vimdiff", nullptr, false, true},                    // keep entries are whole names
        {"node (tmux)", nullptr, false, false},
        {"cloudflared tunnel run", nullptr, false, false},    // never-calm list
        {"My Tolvar helper", nullptr, false, false},
        {"webpack", nullptr, false, true},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionCleanup::mayClean(c.name, c.tool, c.isApp, config), c.expected) << c.name;
    EXPECT_FALSE(SessionCleanup::mayClean("x", std::optional<KnownTool>(*editor), false, config));
    EXPECT_TRUE(SessionCleanup::mayClean("x", std::optional<KnownTool>{}, false, config));
}

TEST(SessionCleanup, EmptyListEntriesMatchNoName) {
    Config config;
    config.agents.protect = {""};
    config.calm.never = {""};
    config.cleanup.keep = {""};
    EXPECT_TRUE(SessionCleanup::mayClean("vite", nullptr, false, config));
    EXPECT_TRUE(SessionCleanup::mayClean("node (server.js)", nullptr, false, config));
    EXPECT_TRUE(SessionCleanup::mayClean("", nullptr, false, config));
}

TEST(SessionCleanup, DevicesAProgramDrives) {
    const std::set<DeviceKind> both{DeviceKind::iosSimulator, DeviceKind::androidEmulator};
    const std::set<DeviceKind> ios{DeviceKind::iosSimulator};
    const std::set<DeviceKind> android{DeviceKind::androidEmulator};
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::set<DeviceKind> expected;
    };
    const std::vector<Case> cases{
        {"npx", {"npx", "expo", "start"}, both},
        {"xcrun", {"xcrun", "simctl", "boot"}, ios},
        {"java", {"./gradlew", "installDebug"}, android},
        {"adb", {"adb", "-s", "emulator-5554", "install"}, android},
        {"xcodebuilder", {"xcodebuilder"}, {}},
        {"node (react-native run-ios)", {"node"}, both},
        {"node", {"node", "cli.js", "run-ios"}, ios},
        {"Maestro:Test", {}, both},
        {"x", {"x", "1", "2", "3", "4", "5", "adb"}, {}},  // only the first six arguments count
        {"x", {"x", "1", "2", "3", "4", "adb"}, android},
        {"plain", {"plain", "serve"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionCleanup::drives(c.name, c.args), c.expected) << c.name;
}

TEST(SessionChild, StartsStoppableAndComparesAllFields) {
    SessionChild a{10, "vite", 0.5, 3, 7, "Claude Code", {DeviceKind::iosSimulator}};
    EXPECT_TRUE(a.stoppable);
    SessionChild b = a;
    b.stoppable = false;
    EXPECT_NE(a, b);
}

TEST(Leftover, JsonForm) {
    Leftover l;
    l.pid = 17;
    l.name = "vite";
    l.gb = 0.75;
    l.session = "Claude Code";
    json j = l;
    EXPECT_FALSE(j.contains("stopsInSeconds"));
    EXPECT_EQ(decodeJSON<Leftover>(j), l);
    l.stopsInSeconds = 60;
    l.sessionEnded = true;
    l.busy = true;
    EXPECT_EQ(decodeJSON<Leftover>(json(l)), l);

    // Missing flags: busy and idleEnough read false; sessionEnded reads as whether a stop runs.
    json minimal = {{"pid", 3}, {"name", "x"}, {"gb", 1}, {"session", "Codex"}, {"stopsInSeconds", 30}};
    auto read = decodeJSON<Leftover>(minimal);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->sessionEnded);
    EXPECT_FALSE(read->busy);
    EXPECT_FALSE(read->idleEnough);
    minimal.erase("stopsInSeconds");
    EXPECT_FALSE(decodeJSON<Leftover>(minimal)->sessionEnded);
    for (const char* key : {"pid", "name", "gb", "session"}) {
        json k = minimal;
        k.erase(key);
        EXPECT_FALSE(decodeJSON<Leftover>(k)) << key;
    }
    minimal["busy"] = "yes";
    EXPECT_FALSE(decodeJSON<Leftover>(minimal));
}
