/*
 * Checks how a configuration travels between JSON text and a Config value: defaults to JSON, text
 * through Config::decode, values through save and load, and the messages for files that don't
 * read. Most tests build the expected value by taking Config{} or Config::beforeSetup() and
 * applying the one change a text should cause, then comparing whole values. Which of the two is
 * the base depends on the text: a non-empty object without a "setup" section is laid over
 * beforeSetup(), while an empty object or one with the section is laid over Config{}. The tests
 * that save to Paths::config() first point the home folder at a temporary place, and that choice
 * is shared by the process, so it has to come before the path is asked for.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <regex>

#include "ChildProcess.hpp"
#include "TempHome.hpp"
#include "foundation/Config.hpp"
#include "foundation/ConfigKeys.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"

using namespace tolvar;
using TidyMode = Config::TidyMode;

namespace {

// The documented defaults, written out by hand: every key, value and list order.
const json documentedDefaults = json::parse(R"({
  "services": [],
  "alerts": {"notifications": true, "cpuPercent": 90, "cpuMinutes": 3, "swapPercent": 75, "swapGrowthGB": 2,
             "diskFreeWarnGB": 25, "diskFreeCriticalGB": 10, "diskFloorGB": 3, "everyMinutes": 20,
             "urgentWindow": true, "warnBeforeStopMinutes": 2},
  "calm": {"enabled": true, "whenThermal": true, "cpuPercent": 85, "afterMinutes": 2, "programCPUPercent": 60,
           "maxPrograms": 2,
           "never": ["Tolvar", "tolvard", "WindowServer", "Finder", "Dock", "loginwindow", "cloudflared", "coreaudiod",
                     "Xorg", "Xwayland", "gnome-shell", "plasmashell", "xfce4-panel", "xfdesktop", "lxqt-panel",
                     "mate-panel", "cinnamon", "xfwm4", "kwin_x11", "kwin_wayland", "mutter", "openbox", "marco",
                     "muffin", "gnome-session-binary", "xfce4-session", "ksmserver", "lxqt-session", "dunst", "mako",
                     "xfce4-notifyd", "notification-daemon", "swaync", "pipewire", "wireplumber", "pulseaudio",
                     "nautilus", "dolphin", "thunar", "nemo", "pcmanfm", "caja"]},
  "care": {"cleanCachesBelowGB": 0,
           "cleanCaches": ["~/Library/Developer/Xcode/DerivedData", "~/Library/Developer/CoreSimulator/Caches",
                           "~/Library/Caches/Homebrew", "~/.cache/Homebrew", "~/Library/Caches/pip", "~/.cache/pip",
                           "~/.npm/_cacache", "~/Library/Caches/Yarn", "~/.cache/yarn", "~/Library/Caches/CocoaPods",
                           "~/.cache/CocoaPods", "~/.bun/install/cache", "~/Library/Caches/org.swift.swiftpm",
                           "~/.cache/org.swift.swiftpm", "~/Library/Caches/ReactNative", "~/.cache/ReactNative",
                           "~/Library/Caches/node-gyp", "~/.cache/node-gyp", "~/.cache/go-build",
                           "~/.local/share/pnpm/store", "~/.cargo/registry", "~/.gradle/caches"],
           "neverClean": [], "appCheckpoints": "alert", "appCheckpointsCapGB": 5},
  "agents": {"stopIdle": false, "idleHours": 2, "idleMinGB": 4, "idleCPUPercent": 2,
             "protect": ["postgres", "redis", "mongod", "ollama", "docker", "com.docker", "OrbStack", "kokoro", "tolvard"],
             "archiveSessions": false, "archiveAfterHours": 720, "keep": [], "keepUntil": {}, "awayUntil": 0},
  "devices": {"stopIdle": false, "idleMinutes": 20,
              "inUseTools": ["xcodebuild", "simctl", "idb", "maestro", "appium", "XCTRunner", "testmanagerd", "detox",
                             "adb", "claude-ios-sim", "fbsimctl", "gradle", "java"]},
  "freeze": {"enabled": true, "swapGrowthGB": 1.0, "growthGB": 1.5, "stopIdle": false, "idleServerMinutes": 10,
             "idleDeviceMinutes": 5, "watchHangs": true, "hangSeconds": 10, "calmSeconds": 30},
  "cleanup": {"enabled": false, "afterMinutes": 2, "busyCPUPercent": 3, "devices": true,
              "keep": ["tmux", "screen", "zellij", "ssh", "mosh", "vim", "nvim", "emacs", "nano", "less"]},
  "stale": {"enabled": true, "sessionHours": 2, "appHours": 4, "windowHours": 4, "minGB": 0.3},
  "docker": {"suggestQuitHours": 2, "clearWhenDiskLow": false, "startWhenDown": false},
  "setup": {"done": false},
  "tidy": {"worktreeBuilds": "alert", "mergedWorktrees": "alert", "appSessionHours": 336, "keepUntil": {},
           "idleFlutterBuilds": "alert", "idleFlutterHours": 2, "installers": "off"},
  "privacy": {"offline": false, "githubLookups": true, "windowTitles": true},
  "bigAI": {"enabled": true, "unloadIdleOllama": true, "minGB": 4},
  "memoryGuards": []
})");

// regex_match has to cover the whole text, so this accepts exactly eight lowercase hex digits:
// "0a1b2c3d" passes, while "0A1B2C3D" or a ninth digit does not.
bool isNewId(const std::string& id) { return std::regex_match(id, std::regex("[0-9a-f]{8}")); }

// A configuration with something other than the default in every section.
Config everythingChanged() {
    // The value must also survive a load unchanged, because the round-trip tests compare what
    // comes back with it. So it holds nothing the loader would rewrite, such as a tunnel with a
    // tunnel name, a repeated service id or a shortened cache list without a matching exclusion.
    Config c;
    Service web("web01", "Web");
    web.command = {"npm", "run", "dev"};
    web.directory = "~/src/web";
    web.environment = {{"PORT", "3000"}, {"NODE_ENV", "development"}};
    web.healthURL = "http://localhost:3000/health";
    web.publicURL = "https://web.example.com/";
    web.onDemand = true;
    web.group = "front";
    web.needs = {"db"};
    Service db("db", "Postgres");
    db.enabled = false;
    db.command = {"/usr/lib/postgresql/15/bin/postgres", "-D", "/var/lib/pg"};
    db.container = "pg";
    Service tunnel("tun", "Tunnel");
    tunnel.kind = Service::Kind::cloudflareTunnel;  // without a name it stays a tunnel
    c.services = {web, db, tunnel};
    c.alerts.cpuPercent = 80.5;
    c.alerts.urgentWindow = false;
    c.calm.maxPrograms = 4;
    c.calm.never = {"Xorg"};
    c.care.cleanCachesBelowGB = 12.25;
    c.care.neverClean = {"~/.npm/_cacache"};
    // Goes together with the neverClean entry above. A load puts missing default folders back
    // unless neverClean names them, so erasing the folder without excluding it would give a loaded
    // list one entry longer than the saved one.
    std::erase(c.care.cleanCaches, "~/.npm/_cacache");
    c.care.appCheckpoints = TidyMode::auto_;
    c.agents.keepUntil = {{"session-1", 1714566896.75}, {"s2", 0}};
    c.agents.keep = {"abc"};
    c.agents.awayUntil = 1714566000;
    c.devices.inUseTools = {};
    c.freeze.calmSeconds = 5;
    c.cleanup.keep = {"tmux"};
    c.stale.minGB = 0.1;
    c.docker.startWhenDown = true;
    c.setup.done = true;
    c.tidy.installers = TidyMode::auto_;
    c.tidy.keepUntil = {{"worktree:/x", 1.5e9}};
    c.privacy.offline = true;
    c.bigAI.minGB = 6;
    c.memoryGuards = {{"node", 10}, {"java", 2.5, false}};
    return c;
}

std::optional<std::string> fileBytes(const std::string& path) { return readFile(path); }

}  // namespace

TEST(ConfigDefaults, EveryKeyAndDefaultAsDocumented) {
    // The comparison is between JSON values, where an integer and a floating-point number of equal
    // value are equal, so the 90 written by hand matches a double of 90.0. On failure the message
    // is a JSON patch that leads from the documented form to the written one, which names just the
    // keys that differ.
    json written = Config{};
    EXPECT_EQ(written, documentedDefaults) << json::diff(documentedDefaults, written).dump(1);
    // Reading the documented form strictly gives the defaults back.
    EXPECT_EQ(decodeJSON<Config>(documentedDefaults), Config{});
}

// The diff is a JSON patch, and the path of each operation is a pointer to the changed value, such
// as "/agents/stopIdle". Comparing the full set of paths catches a field that changed by accident
// as well as one that stopped changing.
TEST(ConfigDefaults, BeforeSetupDiffersInExactlySevenFields) {
    json plain = Config{};
    json before = Config::beforeSetup();
    std::set<std::string> changed;
    for (const auto& op : json::diff(plain, before)) changed.insert(op["path"].get<std::string>());
    EXPECT_EQ(changed, (std::set<std::string>{"/care/cleanCachesBelowGB", "/agents/stopIdle", "/devices/stopIdle",
                                              "/freeze/stopIdle", "/cleanup/enabled", "/docker/clearWhenDiskLow",
                                              "/setup/done"}));
    // The paths above say which fields differ but not what they became, so the number is checked
    // here. The two checks after it cover neighbours that must stay at their defaults:
    // cleanup.devices is already on, and startWhenDown stays off.
    EXPECT_EQ(Config::beforeSetup().care.cleanCachesBelowGB, 20);
    EXPECT_TRUE(Config::beforeSetup().cleanup.devices);
    EXPECT_FALSE(Config::beforeSetup().docker.startWhenDown);
}

// The texts are what the file stores and the labels are what a person reads, so a label can be
// reworded freely, while a changed text would make existing files unreadable. The array comparison
// also fixes the order of the cases.
TEST(ConfigDefaults, TidyModeTextsLabelsAndCases) {
    EXPECT_EQ(enumText(TidyMode::auto_), "auto");
    EXPECT_EQ(enumText(TidyMode::alert), "alert");
    EXPECT_EQ(enumText(TidyMode::off), "off");
    EXPECT_EQ(label(TidyMode::auto_), "Clear automatically");
    EXPECT_EQ(label(TidyMode::alert), "Alert me");
    EXPECT_EQ(label(TidyMode::off), "Off");
    EXPECT_EQ(Config::tidyModeAllCases, (std::array{TidyMode::auto_, TidyMode::alert, TidyMode::off}));
    EXPECT_EQ(enumFromText<TidyMode>("auto"), TidyMode::auto_);
    // Reading a mode is exact: other capitals, a leading space, an unknown word and the empty text
    // give no value instead of falling back to a default.
    for (const char* bad : {"Auto", "OFF", "never", "", " auto"}) EXPECT_FALSE(enumFromText<TidyMode>(bad)) << bad;
}

// The id is the name alone, while equality also looks at the limit and at onlyWhenTight. Changing
// a guard's limit from 10 to 11 therefore makes it unequal but leaves its id "node".
TEST(ConfigDefaults, MemoryGuardIdentityAndDefaults) {
    Config::MemoryGuard g{"node", 10};
    EXPECT_TRUE(g.onlyWhenTight);
    EXPECT_EQ(g.id(), "node");
    EXPECT_NE(g, (Config::MemoryGuard{"node", 10, false}));
    EXPECT_NE(g, (Config::MemoryGuard{"node", 11}));
}

// ---- lenient reading: a table of files ----------------------------------------------------------

struct DecodeCase {
    const char* name;
    const char* text;
    std::function<void(Config&)> expected;  // the change to the base defaults; none = unreadable
    // Set for a text that has some key but no "setup" section, so that the expected value starts
    // from Config::beforeSetup(). It has no effect on an unreadable case, where no expected value
    // is built.
    bool beforeSetupBase = false;
};

TEST(ConfigDecode, TableOfFiles) {
    // An empty function tests as false, which is how the loop below recognises a text that must be
    // refused. It must not be mixed up with the do-nothing function on the next line, which means
    // the text reads and changes nothing.
    auto unreadable = std::function<void(Config&)>();
    auto same = [](Config&) {};
    // One value of the wrong type makes the whole text unreadable; the rest of the file is not
    // salvaged. Unknown keys are the exception and may hold anything, even null. Many readable
    // rows carry "setup":{} just to get the plain defaults as their base, so that the row shows a
    // single change. Whole numbers go by value and not by spelling: 3 and 3.0 both read as 3, 2.5
    // is refused, and 3000000000 is refused because a 32-bit int ends at 2147483647.
    const std::vector<DecodeCase> cases = {
        {"not JSON", "{", unreadable},
        {"empty text", "", unreadable},
        {"a list at the top", "[]", unreadable},
        {"a number at the top", "3", unreadable},
        {"null at the top", "null", unreadable},
        {"trailing garbage", "{} x", unreadable},
        {"comments are not JSON", "{/* x */}", unreadable},
        {"empty object: plain defaults", "{}", same},
        {"a section only: before-setup defaults", R"({"alerts":{}})", same, true},
        {"unknown key only: still predates setup", R"({"someday":1})", same, true},
        {"setup empty: plain defaults", R"({"setup":{}})", same},
        {"setup done", R"({"setup":{"done":true}})", [](Config& c) { c.setup.done = true; }},
        {"setup null is unreadable", R"({"setup":null})", unreadable},
        {"one key of a section", R"({"calm":{"cpuPercent":70}})", [](Config& c) { c.calm.cpuPercent = 70; }, true},
        {"a list replaces whole", R"({"setup":{},"calm":{"never":["node"]}})",
         [](Config& c) { c.calm.never = {"node"}; }},
        {"an empty list replaces whole", R"({"setup":{},"agents":{"protect":[]}})",
         [](Config& c) { c.agents.protect.clear(); }},
        {"section null", R"({"alerts":null})", unreadable},
        {"section of the wrong type", R"({"setup":{},"alerts":[]})", unreadable},
        {"number as text", R"({"alerts":{"cpuPercent":"90"}})", unreadable},
        {"number from boolean", R"({"alerts":{"cpuPercent":true}})", unreadable},
        {"boolean from number", R"({"alerts":{"notifications":1}})", unreadable},
        {"value null", R"({"care":{"neverClean":null}})", unreadable},
        {"whole number 2.5", R"({"calm":{"maxPrograms":2.5}})", unreadable},
        {"whole number 2.0", R"({"setup":{},"calm":{"maxPrograms":3.0}})", [](Config& c) { c.calm.maxPrograms = 3; }},
        {"whole number 3", R"({"setup":{},"calm":{"maxPrograms":3}})", [](Config& c) { c.calm.maxPrograms = 3; }},
        {"whole number beyond int", R"({"calm":{"maxPrograms":3000000000}})", unreadable},
        {"floating-point from integer", R"({"setup":{},"freeze":{"growthGB":2}})",
         [](Config& c) { c.freeze.growthGB = 2; }},
        {"tidy mode auto", R"({"setup":{},"tidy":{"installers":"auto"}})",
         [](Config& c) { c.tidy.installers = TidyMode::auto_; }},
        {"tidy mode Auto", R"({"tidy":{"installers":"Auto"}})", unreadable},
        {"tidy mode never", R"({"tidy":{"installers":"never"}})", unreadable},
        {"checkpoints off", R"({"setup":{},"care":{"appCheckpoints":"off"}})",
         [](Config& c) { c.care.appCheckpoints = TidyMode::off; }},
        {"unknown keys ignored", R"({"setup":{"done":false,"later":1},"bogus":{"a":[1]},"alerts":{"x":null}})", same},
        {"keep-until map", R"({"setup":{},"agents":{"keepUntil":{"s1":1714566896.5}}})",
         [](Config& c) {
             c.agents.keepUntil = {{"s1", 1714566896.5}};
         }},
        {"keep-until value wrong", R"({"agents":{"keepUntil":{"s1":"soon"}}})", unreadable},
        {"keep-until not a map", R"({"tidy":{"keepUntil":[]}})", unreadable},
        {"guard with a name only", R"({"setup":{},"memoryGuards":[{"name":"node"}]})",
         [](Config& c) {
             // A guard that gives just a name gets a limit of 8 and onlyWhenTight set. The list
             // itself starts empty, so the file's guards are the whole result.
             c.memoryGuards = {{"node", 8, true}};
         }},
        {"guard nulls take defaults, false stays false",
         R"({"setup":{},"memoryGuards":[{"name":"java","overGB":null,"onlyWhenTight":false},{"name":"x","overGB":3}]})",
         [](Config& c) {
             // Inside a guard a null counts as a missing key, unlike in the sections, where null
             // makes the file unreadable. So overGB null becomes 8, the written false is kept, and
             // the second guard keeps its 3 and takes true for the key it lacks.
             c.memoryGuards = {{"java", 8, false}, {"x", 3, true}};
         }},
        {"guard without a name", R"({"memoryGuards":[{"overGB":3}]})", unreadable},
        {"guard name not a text", R"({"memoryGuards":[{"name":5}]})", unreadable},
        {"guard tightness from number", R"({"memoryGuards":[{"name":"n","onlyWhenTight":0}]})", unreadable},
        {"guards not a list", R"({"memoryGuards":{}})", unreadable},
        {"services empty", R"({"setup":{},"services":[]})", same},
        {"services not a list", R"({"services":{}})", unreadable},
        {"services holding a non-object", R"({"services":[{"id":"a"},1]})", unreadable},
        {"service with a wrong kind", R"({"services":[{"id":"a","kind":"daemon"}]})", unreadable},
        {"service id null", R"({"services":[{"id":null}]})", unreadable},
        {"service command with a number", R"({"services":[{"id":"a","command":["x",1]}]})", unreadable},
        {"service environment of numbers", R"({"services":[{"id":"a","environment":{"A":1}}]})", unreadable},
    };
    // The table's name for the row goes into the trace, since the texts alone are hard to find
    // again from a failure message.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto got = Config::decode(tc.text);
        // Refusal is the whole expectation here, so the row ends before the optional is opened or
        // the empty function is called, which would throw.
        if (!tc.expected) {
            EXPECT_FALSE(got);
            continue;
        }
        // An ASSERT, because the comparison below opens the optional. It returns from the test, so
        // the rows after a failing one are not tried.
        ASSERT_TRUE(got);
        // The base is built afresh for each readable row, so a change made for one row cannot leak
        // into the next.
        Config want = tc.beforeSetupBase ? Config::beforeSetup() : Config{};
        tc.expected(want);
        EXPECT_EQ(*got, want) << json::diff(json(want), json(*got)).dump();
    }
}

// The typed reading must agree with laying the file over the defaults' JSON form and reading
// every key (for files without services or cache lists, which the loader also upgrades).
TEST(ConfigDecode, AgreesWithTheUntypedMergeOverTheDefaults) {
    // The first five texts read and the last four do not. For those four both routes must give no
    // value, so the test also checks that they refuse the same files. A guard with just a name is
    // included because a list replaces the base whole: its missing keys have to be filled while
    // reading the guard, not by the merge.
    const char* files[] = {
        "{}",
        R"({"alerts":{}})",
        R"({"setup":{"done":true},"calm":{"never":["a"],"cpuPercent":1.5},"agents":{"keepUntil":{"k":2}}})",
        R"({"freeze":{"calmSeconds":5},"tidy":{"installers":"alert","keepUntil":{"x":1}},"bigAI":{"enabled":false}})",
        R"({"privacy":{"offline":true},"memoryGuards":[{"name":"n"}],"extra":{"deep":{"x":1}}})",
        R"({"calm":{"maxPrograms":2.5}})",
        R"({"alerts":null})",
        R"({"setup":[]})",
        R"({"docker":{"startWhenDown":"yes"}})",
    };
    for (const char* text : files) {
        SCOPED_TRACE(text);
        json file = json::parse(text);
        // Repeats the loader's choice of base in plain terms. An empty object is asked about first
        // because it lacks "setup" too and yet takes the plain defaults.
        json base = (!file.empty() && !file.contains("setup")) ? json(Config::beforeSetup()) : json(Config{});
        // The file is the first argument and wins over the base. After the merge every key of the
        // base is present unless the file put something else in its place, so the strict reader
        // fails only over what the file holds. With {"alerts":null}, the null replaces the whole
        // section and the reader then refuses it.
        auto viaMerge = decodeJSON<Config>(Config::merge(file, base));
        EXPECT_EQ(Config::decode(text), viaMerge);
    }
}

// Two objects are merged key by key, and in any other pairing the overlay's value stands. Traced
// here: a.b.c goes from 1 to 9 while d stays 2, the list [1,2,3] becomes [7], the text "x" gives
// way to an object, and null replaces the object under h instead of removing the key. A key found
// on one side alone, such as g or j, is carried over.
TEST(ConfigMerge, ObjectsRecursivelyEverythingElseWhole) {
    json base = json::parse(R"({"a":{"b":{"c":1,"d":2},"e":[1,2,3],"f":"x"},"g":true,"h":{"i":1},"k":{}})");
    json overlay =
        json::parse(R"({"a":{"b":{"c":9},"e":[7],"f":{"now":"object"}},"h":null,"j":[{"x":1}],"k":{"l":{}}})");
    json want = json::parse(
        R"({"a":{"b":{"c":9,"d":2},"e":[7],"f":{"now":"object"}},"g":true,"h":null,"j":[{"x":1}],"k":{"l":{}}})");
    EXPECT_EQ(Config::merge(overlay, base), want);
    // Lists of objects are not merged element by element.
    EXPECT_EQ(Config::merge(json::parse(R"({"s":[{"a":1}]})"), json::parse(R"({"s":[{"a":0,"b":2}]})")),
              json::parse(R"({"s":[{"a":1}]})"));
    // An empty overlay changes nothing, which is why "{}" reads as its base.
    EXPECT_EQ(Config::merge(json::object(), base), base);
}

// ---- services -----------------------------------------------------------------------------------

TEST(ConfigServices, EntriesAreFilledFromTheTemplateAndKeepOneIdForGood) {
    // The entries show how an id is made from a name when the file gives none. Letters become
    // lowercase and a run of other characters becomes one hyphen, with none left at the end: "Side
    // web" and "side  WEB!" both come to "side-web", and "Café 1" comes to "caf-1" because the
    // accented letter and the space form one run. An id in the file, such as "keep", is used as
    // written.
    const char* text =
        R"({"setup":{},"services":[{"name":"Side web"},{"name":"b","command":["x"]},{"id":"keep","enabled":false},
                                   {"name":"side  WEB!"},{"name":"  "},{"name":"../.."},{"name":"Café 1"}]})";
    auto first = Config::decode(text);
    ASSERT_TRUE(first);
    // Stops the test before the indexing below could run past the end of a shorter list.
    ASSERT_EQ(first->services.size(), 7u);
    const auto& a = first->services[0];
    Service want("side-web", "Side web");
    EXPECT_EQ(a, want);  // enabled, a command service, everything else empty
    EXPECT_EQ(first->services[1].id, "b");
    EXPECT_EQ(first->services[1].command, std::vector<std::string>{"x"});
    EXPECT_EQ(first->services[2].id, "keep");
    EXPECT_FALSE(first->services[2].enabled);
    // Two names that make one id: the later one is told apart, the same way at every read.
    EXPECT_EQ(first->services[3].id, "side-web-2");
    // Nothing of the name fits a file name: an id from its digest.
    EXPECT_TRUE(std::regex_match(first->services[4].id, std::regex("service-[0-9a-f]{8}"))) << first->services[4].id;
    // Without a dot the id cannot spell "." or "..", so a file named after it cannot land in a
    // parent folder.
    EXPECT_EQ(first->services[5].id.find('.'), std::string::npos) << first->services[5].id;
    EXPECT_EQ(first->services[6].id, "caf-1");

    // Another reader of the same unsaved file (the command line, the next helper) agrees.
    EXPECT_EQ(Config::decode(text), first);
}

TEST(ConfigServices, TemplateIsAFreshEnabledCommandService) {
    // The template has an id of its own from the start, but its name is empty. Its other fields
    // are compared with a directly constructed Service, so the template adds no settings beyond
    // the id.
    Service t = Config::newServiceTemplate();
    EXPECT_TRUE(isNewId(t.id));
    EXPECT_EQ(t, Service(t.id, ""));
    // A second call has to give another id, or two services added one after the other would
    // collide.
    EXPECT_NE(Config::newServiceTemplate().id, t.id);
}

TEST(ConfigServices, TunnelsBecomeCommandServices) {
    // The three entries differ in which of tunnelName and localURL they give. The name decides
    // whether an entry is converted at all; the local address decides whether the command gets a
    // "--url" part.
    const char* text = R"({"setup":{},"services":[
        {"id":"t1","name":"Site","kind":"cloudflareTunnel","tunnelName":"site","localURL":"http://localhost:8080",
         "healthURL":"http://localhost:8080/h","enabled":false,"group":"g"},
        {"id":"t2","kind":"cloudflareTunnel","tunnelName":"bare"},
        {"id":"t3","kind":"cloudflareTunnel","localURL":"http://localhost:1"}]})";
    auto c = Config::decode(text);
    ASSERT_TRUE(c);
    Service t1("t1", "Site");
    // The tunnel name comes last, after the options. The expected service sets neither tunnelName
    // nor localURL: once converted, the command is what carries both. Settings that have nothing
    // to do with the tunnel, such as the group, the health address and the disabled state, come
    // through as they were.
    t1.command = {"cloudflared", "tunnel", "--no-autoupdate", "run", "--url", "http://localhost:8080", "site"};
    t1.healthURL = "http://localhost:8080/h";
    t1.enabled = false;
    t1.group = "g";
    EXPECT_EQ(c->services[0], t1);
    EXPECT_EQ(c->services[1].kind, Service::Kind::command);
    EXPECT_EQ(c->services[1].command,
              (std::vector<std::string>{"cloudflared", "tunnel", "--no-autoupdate", "run", "bare"}));
    // Without a tunnel name it stays a tunnel, untouched.
    EXPECT_EQ(c->services[2].kind, Service::Kind::cloudflareTunnel);
    EXPECT_EQ(c->services[2].localURL, "http://localhost:1");
    EXPECT_TRUE(c->services[2].command.empty());
}

// Ids written in the file have first claim, even when they stand further down. The second "a"
// cannot become "a-2", because the third entry already holds it, so it becomes "a-3". The fourth
// then finds "a", "a-2" and "a-3" taken and becomes "a-4". Handing out suffixes without looking
// ahead would rename the third entry or leave two services with one id.
TEST(ConfigServices, ARepeatedIdGetsASuffixSoEveryIdIsDistinct) {
    const char* text = R"({"setup":{},"services":[{"id":"a","name":"1"},{"id":"a","name":"2"},{"id":"a-2","name":"3"},
                                                {"id":"a","name":"4"}]})";
    auto c = Config::decode(text);
    ASSERT_TRUE(c);
    std::vector<std::string> ids;
    for (const auto& s : c->services) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "a-3", "a-2", "a-4"}));
    EXPECT_EQ(Config::decode(text), c);  // the same choice on every read
}

// ---- cache list upgrades --------------------------------------------------------------------------

TEST(ConfigCaches, DefaultFoldersComeBackUnlessExcludedAndModelFoldersGo) {
    // The file's own folders keep their order and come first, and the missing defaults follow in
    // default order. The pip folder is in both lists and must appear once, at the place the file
    // gave it, so the loop below skips it.
    auto c = Config::decode(R"({"setup":{},"care":{"cleanCaches":["~/x","~/Library/Caches/pip"]}})");
    ASSERT_TRUE(c);
    std::vector<std::string> want{"~/x", "~/Library/Caches/pip"};
    for (const auto& folder : Config::Care::defaultCleanCaches())
        if (folder != "~/Library/Caches/pip") want.push_back(folder);
    EXPECT_EQ(c->care.cleanCaches, want);

    // An empty list does not switch the cache folders off, unlike the empty agents.protect list in
    // the table above, which stays empty. A default folder stays out when neverClean names it.
    c = Config::decode(R"({"setup":{},"care":{"cleanCaches":[],"neverClean":["~/.npm/_cacache"]}})");
    ASSERT_TRUE(c);
    want = Config::Care::defaultCleanCaches();
    std::erase(want, "~/.npm/_cacache");
    EXPECT_EQ(c->care.cleanCaches, want);

    // The four folders that hold downloaded models are dropped although the file asks for them.
    // The two ordinary ones around them keep their order, and the defaults are added after them.
    c = Config::decode(R"({"setup":{},"care":{"cleanCaches":
        ["~/.ollama/models","/data/Models/llama","~/a","~/.cache/torchvision","~/.cache/huggingface/hub","~/b"]}})");
    ASSERT_TRUE(c);
    want = {"~/a", "~/b"};
    for (const auto& folder : Config::Care::defaultCleanCaches()) want.push_back(folder);
    EXPECT_EQ(c->care.cleanCaches, want);
}

// Maven's repository also holds jars installed by hand that no server has: it is cleared only when
// the person's own list names it, while the other Linux download caches stay defaults.
TEST(ConfigCaches, MavenRepositoryOnlyWhenNamed) {
    // Counting instead of searching also catches a folder listed twice, so 1 means present exactly
    // once.
    const auto defaults = Config::Care::defaultCleanCaches();
    EXPECT_EQ(std::count(defaults.begin(), defaults.end(), "~/.m2/repository"), 0);
    for (const char* twin : {"~/.cache/pip", "~/.cache/go-build", "~/.cargo/registry", "~/.gradle/caches"})
        EXPECT_EQ(std::count(defaults.begin(), defaults.end(), twin), 1) << twin;

    // Looks at the list after a load as well, since loading adds folders the file did not name.
    auto plain = Config::decode(R"({"setup":{}})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::count(plain->care.cleanCaches.begin(), plain->care.cleanCaches.end(), "~/.m2/repository"), 0);

    // A folder outside the defaults stays in the list when the file names it, and the upgrade must
    // not add it a second time.
    auto named = Config::decode(R"({"setup":{},"care":{"cleanCaches":["~/.m2/repository"]}})");
    ASSERT_TRUE(named);
    EXPECT_EQ(std::count(named->care.cleanCaches.begin(), named->care.cleanCaches.end(), "~/.m2/repository"), 1);
}

// The rows mark where the word "models" counts: at the start of a part of the path and in capitals
// too, so "MODELS" and "modelsfoo" match while "my-models" does not. Folders of known model tools
// match without that word. The empty path is not a model folder.
TEST(ConfigCaches, ModelFolders) {
    struct Case {
        const char* path;
        bool model;
    };
    for (auto [path, model] : std::initializer_list<Case>{{"~/.ollama/models", true},
                                                          {"~/.cache/huggingface/hub", true},
                                                          {"~/.cache/torchvision", true},
                                                          {"/Volumes/x/MODELS/y", true},
                                                          {"~/.lmstudio", true},
                                                          {"~/.cache/lm-studio/x", true},
                                                          {"~/.cache/whisper", true},
                                                          {"~/Library/Caches/pip", false},
                                                          {"~/modelsfoo", true},
                                                          {"~/my-models", false},
                                                          {"relative/models", true},
                                                          {"", false}})
        EXPECT_EQ(Config::Care::isModelFolder(path), model) << path;
}

// ---- file round trips ----------------------------------------------------------------------------

TEST(ConfigFile, SaveThenLoadGivesAnEqualConfigurationAndDropsUnknownKeys) {
    // Has to exist before Paths::config() is asked, so that the file goes into the temporary home
    // and not into the person's own.
    test::TempHome home;
    Config c = everythingChanged();
    std::string path = Paths::config();
    ASSERT_TRUE(c.save(path));
    EXPECT_EQ(Config::load(path).config, c);
    auto first = fileBytes(path);
    ASSERT_TRUE(first);
    // Saving what was just loaded must give the same bytes. If key order or number format could
    // vary, the file would change at each save although no setting did.
    ASSERT_TRUE(Config::load(path).config.save(path));
    EXPECT_EQ(fileBytes(path), first);

    // A file with keys nobody knows loads, and the next save writes none of them.
    auto withExtra = json::parse(*first);
    // One unknown key goes at the top and one inside a known section, because a key could be
    // dropped at one level and kept at the other.
    withExtra["future"] = {{"x", 1}};
    withExtra["alerts"]["someday"] = true;
    // Written around Config::save, which would leave the extra keys out before the load could meet
    // them.
    ASSERT_TRUE(writeFileAtomically(path, withExtra.dump()));
    Config loaded = Config::load(path).config;
    EXPECT_EQ(loaded, c);
    ASSERT_TRUE(loaded.save(path));
    // Equal bytes show that both unknown keys are gone and that nothing else moved.
    EXPECT_EQ(fileBytes(path), first);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds. 0600
    // lets the owner read and write and gives others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The home folder is made first, with its logs and commands folders.
    EXPECT_TRUE(isDirectory(Paths::logs()));
    EXPECT_TRUE(isDirectory(Paths::commands()));
}

TEST(ConfigFile, SaveMakesTheHomeFolderAndWritesPrivately) {
    test::TempDir dir;
    // Neither "deep" nor the folder inside it exists yet, so the save has to make the parents as
    // well.
    std::string home = dir / "deep/Tolvar";
    Paths::overrideHomeForTesting(home);
    ::umask(0);  // the file is private whatever the umask says
    Outcome saved = Config{}.save(Paths::config());
    ::umask(022);
    // Asserted after the umask is back at 022: a failed ASSERT returns at once and would leave the
    // open umask to the tests that follow in the same process.
    ASSERT_TRUE(saved) << saved.why();
    struct stat st {};
    ASSERT_EQ(::stat(Paths::config().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(isDirectory(home + "/logs"));
    EXPECT_TRUE(isDirectory(home + "/commands"));
}

TEST(ConfigFile, TheDefaultFileOfANewHome) {
    test::TempHome home;
    ASSERT_TRUE(Config{}.save(Paths::config()));
    auto text = fileBytes(Paths::config());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"~/Library/Caches/pip\""), std::string::npos);
    // JSON allows a slash to be written with a backslash before it. The paths must appear with
    // bare slashes, so that a person can read, search and edit them in the file.
    EXPECT_EQ(text->find('\\'), std::string::npos);
    EXPECT_NE(text->find("\n  \"agents\": {\n"), std::string::npos) << "pretty-printed";
    // Keys come out sorted at every level.
    EXPECT_LT(text->find("\"agents\""), text->find("\"alerts\""));
    EXPECT_LT(text->find("\"alerts\""), text->find("\"bigAI\""));
    // The search includes the value 85 because find returns the first hit, and "cpuPercent"
    // already appears in the earlier alerts section with 90. With the value it finds the one in
    // calm, the same section as the first "afterMinutes".
    EXPECT_LT(text->find("\"afterMinutes\""), text->find("\"cpuPercent\": 85"));
    EXPECT_EQ(Config::load(Paths::config()).config, Config{});
    EXPECT_EQ(Config::decode(*text), Config{});  // it has a setup section, so no before-setup defaults
}

// JSON has no way to write NaN or infinity, and the library's dump would put null in their place.
// Read back, a null in a section makes the whole file unreadable, and in a guard's limit it turns
// into 8, so the save has to refuse before it touches the file.
TEST(ConfigFile, ANonFiniteNumberFailsTheSaveAndLeavesTheOldFile) {
    test::TempHome home;
    std::string path = Paths::config();
    ASSERT_TRUE(everythingChanged().save(path));
    auto before = fileBytes(path);
    ASSERT_TRUE(before);
    // The four values sit in different places, directly in two sections, in a map and in an item
    // of a list, so a check that looks at plain fields alone would not be enough.
    std::vector<std::function<void(Config&)>> breakers = {
        [](Config& c) { c.alerts.cpuPercent = std::numeric_limits<double>::quiet_NaN(); },
        [](Config& c) { c.freeze.growthGB = std::numeric_limits<double>::infinity(); },
        [](Config& c) { c.agents.keepUntil["x"] = -std::numeric_limits<double>::infinity(); },
        [](Config& c) {
            c.memoryGuards.push_back({"n", std::nan("")});
        },
    };
    for (const auto& breakIt : breakers) {
        // Starts from the configuration already on disk, so the broken number is the one reason
        // the save can fail.
        Config c = everythingChanged();
        breakIt(c);
        Outcome saved = c.save(path);
        ASSERT_FALSE(saved);
        EXPECT_FALSE(saved.why().empty());
        // The encoding step refuses on its own, so a caller that asks for the text without saving
        // gets no value either.
        EXPECT_FALSE(c.encoded());
        EXPECT_EQ(fileBytes(path), before);
    }
    // The -A option lists hidden files too, so a leftover temporary file would show up whatever
    // its name. The three names are what a successful save leaves behind.
    EXPECT_EQ(test::shOut("ls -A " + home.path()), "commands\nconfig.json\nlogs\n") << "no temp file left";
}

TEST(ConfigFile, AWriteFailureIsReported) {
    test::TempDir dir;
    // The save does not make this missing parent folder, so the write itself fails and has to be
    // reported in the outcome.
    Outcome saved = Config{}.save(dir / "no/such/folder/config.json");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.why().find("couldn't write"), std::string::npos) << saved.why();
}

TEST(ConfigFile, LoadFallsBackToThePlainDefaultsAndSaysWhenTheFileWasUnusable) {
    test::TempDir dir;
    // A sound configuration, only too large to be one: read as unusable, not as what it says.
    std::string huge = dir.write(
        "huge.json", R"({"setup":{},"services":[{"id":"a","name":")" + std::string(Config::fileLimit, 'x') + R"("}]})");
    // Far past the limit, but sparse: reading it whole would take long, a size check nothing.
    std::string sparse = dir / "sparse.json";
    // 400 << 20 is 419430400 bytes. Growing the file with truncate sets its length without writing
    // the data, which keeps the test quick on file systems that store holes.
    ASSERT_EQ(::truncate(dir.write("sparse.json", "{").c_str(), 400 << 20), 0);
    struct Case {
        std::string path;
        Config config;
        // Tells apart two cases that both give Config{}: a missing file, which counts as read, and
        // a damaged one, which does not. A caller that saved over the second as if it were the
        // first would lose the person's settings.
        bool readable;
    } cases[] = {
        {dir / "missing.json", Config{}, true},  // nothing to lose: not a failure
        {dir.path(), Config{}, false},           // a folder
        // A damaged file gives the plain defaults, not the before-setup ones.
        {dir.write("bad.json", R"({"alerts":{"cpuPercent":"x"}})"), Config{}, false},
        {dir.write("cut.json", R"({"alerts":{"cpuPer)"), Config{}, false},
        {huge, Config{}, false},
        {sparse, Config{}, false},
        {dir.write("old.json", R"({"alerts":{}})"), Config::beforeSetup(), true},
    };
    for (const auto& c : cases) {
        // Taken just before the load, so that writing the test files is not counted against it.
        auto before = test::bytesReadSoFar();
        Config::Loaded loaded = Config::load(c.path);
        // Holds for each row, but the sparse file is what gives it teeth: reading that one whole
        // would overshoot the limit by far.
        EXPECT_LE(test::bytesReadSoFar() - before, Config::fileLimit + 4096) << c.path;  // the count read too
        EXPECT_EQ(loaded.config, c.config) << c.path;
        EXPECT_EQ(loaded.read.ok(), c.readable) << c.path;
        // The reason is empty exactly when the read is fine, so a failure cannot come without an
        // explanation and a good file cannot come with one.
        EXPECT_EQ(loaded.read.why().empty(), c.readable) << c.path;
    }
}

// A setting that does not read is named with the kind it takes and what the file holds.
TEST(ConfigFile, ASettingOfTheWrongKindIsNamedWithTheKindItTakes) {
    test::TempDir dir;
    // The place is spelled as a path of keys with list positions counted from 0, so the second
    // service is services[1]. A wrong item inside a list or a map is reported at the key that
    // holds it, with the whole value shown as compact JSON: for ["npm",1] the message names
    // services[0].command and not the item. A top level that is no object has no key to name and
    // gets its own sentence.
    struct Case {
        std::string text, says;
    } cases[] = {
        {R"({"calm":{"enabled":"yes"}})", R"(calm.enabled: true or false, not "yes")"},
        {R"({"alerts":{"cpuPercent":"x"}})", R"(alerts.cpuPercent: a number, not "x")"},
        {R"({"calm":{"maxPrograms":2.5}})", "calm.maxPrograms: a whole number, not 2.5"},
        {R"({"alerts":null})", "alerts: an object, not null"},
        {R"({"tidy":{"installers":"sometimes"}})", R"(tidy.installers: one of the words it knows, not "sometimes")"},
        {R"({"services":[{"name":"a"},{"name":"b","command":"npm start"}]})",
         R"(services[1].command: a list, not "npm start")"},
        {R"({"services":[{"name":"a","environment":{"PORT":3000}}]})",
         R"(services[0].environment: an object whose values are texts, not {"PORT":3000})"},
        {R"({"services":[{"name":"a","command":["npm",1]}]})",
         R"(services[0].command: a list of texts, not ["npm",1])"},
        {R"({"services":{"name":"a"}})", R"(services: a list, not {"name":"a"})"},
        {R"([1])", "it is not a JSON object"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("config.json", c.text);
        Config::Loaded loaded = Config::load(path);
        // The whole message is compared, so its fixed words and the path in front are part of what
        // this test holds in place.
        EXPECT_EQ(loaded.read.why(), path + " is not a configuration Tolvar can read: " + c.says) << c.text;
    }
}

TEST(ConfigFile, KeysTolvarDoesNotKnowAreNamedAndIgnored) {
    const std::string text = R"({"alertz":{},"calm":{"enabeld":false,"cpuPercent":70},
        "services":[{"name":"a","nmae":"b","environment":{"ANY":"x"}}],"memoryGuards":[{"name":"n","overGb":3}],
        "tidy":{"keepUntil":{"any key":1}},"setup":{}})";
    // The result is in order of name, not of appearance: memoryGuards comes before services
    // although the text has them the other way round. Keys that a person chooses, like "ANY" in an
    // environment or "any key" in keepUntil, are data and are not reported.
    EXPECT_EQ(ConfigKeys::unknown(text),
              (std::vector<std::string>{"alertz", "calm.enabeld", "memoryGuards[0].overGb", "services[0].nmae"}));
    auto config = Config::decode(text);
    ASSERT_TRUE(config) << "still read, the unknown keys ignored";
    // The misspelt "enabeld" leaves calm switched on, while the correct key beside it still takes
    // effect.
    EXPECT_TRUE(config->calm.enabled);
    EXPECT_EQ(config->calm.cpuPercent, 70);
    // Every key that a save of the defaults writes must be known here. A new setting that the list
    // of known keys lacks would be reported in the program's own file, and this line would fail.
    EXPECT_TRUE(ConfigKeys::unknown(*Config{}.encoded()).empty());
    // A text that is no object gives an empty list instead of an error; saying that it cannot be
    // read is the job of load.
    EXPECT_TRUE(ConfigKeys::unknown("[1]").empty());
}

// A file without a "setup" section turns on the clean-ups of a Tolvar set up before the section
// existed: those are named with their keys, except what the file turns on itself; a file with the
// section, an empty one or one that does not read names none.
TEST(ConfigFile, WhatAFileWithoutASetupSectionTurnsOnIsNamedWithItsKeys) {
    // The order matters, since the vectors are compared item by item and the cases below take
    // their shorter lists from this one by position.
    const std::vector<std::string> all = {
        "stopping idle local AI servers while the computer is close to freezing (freeze.stopIdle)",
        "stopping idle local AI servers (agents.stopIdle)",
        "shutting down idle emulators (devices.stopIdle)",
        "stopping what finished coding sessions left running (cleanup.enabled)",
        "clearing caches when less than 20 GB is free (care.cleanCachesBelowGB)",
        "clearing Docker's build cache when the disk is low (docker.clearWhenDiskLow)",
    };
    struct Case {
        std::string file;
        std::vector<std::string> named;
    };
    std::vector<std::string> allButAgents = all;
    // Position 1 is agents.stopIdle. Both agents cases expect it to be absent: with false the file
    // has turned it off, and with true it is the file's own choice and not a result of the missing
    // section.
    allButAgents.erase(allButAgents.begin() + 1);
    const std::vector<Case> cases = {
        {R"({"calm":{"cpuPercent":70}})", all},
        {R"({"agents":{"stopIdle":false}})", allButAgents},
        {R"({"agents":{"stopIdle":true},"calm":{}})", allButAgents},  // turned on by the file itself
        {R"({"freeze":{"enabled":false}})", {all.begin() + 1, all.end()}},
        {R"({"setup":{},"calm":{}})", {}},
        {R"({"setup":{"done":true}})", {}},
        {"{}", {}},
        {"[1]", {}},
        {R"({"calm":{"enabled":"yes"}})", {}},
    };
    // The case with "enabled":"yes" also lacks a setup section but names nothing, because a file
    // that does not read is not used as a configuration.
    for (const auto& c : cases) EXPECT_EQ(ConfigKeys::onWithoutSetup(c.file), c.named) << c.file;
}

TEST(ConfigEquality, EveryFieldCounts) {
    Config a = everythingChanged();
    EXPECT_EQ(a, everythingChanged());
    // Each change must differ from what everythingChanged() set, not from the defaults:
    // stale.minGB goes back to its default of 0.3 and still counts, because the value here is 0.1.
    // Swapping two services shows that their order is part of equality.
    std::vector<std::function<void(Config&)>> changes = {
        [](Config& c) { c.services[0].environment["PORT"] = "3001"; },
        [](Config& c) { c.services[1].needs.push_back("x"); },
        [](Config& c) { std::swap(c.services[0], c.services[1]); },
        [](Config& c) { c.calm.never.push_back("x"); },
        [](Config& c) { c.agents.keepUntil["session-1"] += 1; },
        [](Config& c) { c.tidy.installers = TidyMode::off; },
        [](Config& c) { c.memoryGuards[1].onlyWhenTight = true; },
        [](Config& c) { c.stale.minGB = 0.3; },
        [](Config& c) { c.bigAI.unloadIdleOllama = false; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // A fresh copy each time, so that one change cannot hide behind an earlier one.
        Config b = a;
        changes[i](b);
        EXPECT_NE(a, b) << i;
    }
}

// ---- privacy ---------------------------------------------------------------------------------------

TEST(ConfigPrivacy, MayCheckOnlyLocalAddressesWhileOffline) {
    struct Case {
        const char* url;
        bool offlineAllows;
    };
    // While offline only a parsed loopback http(s) URL passes: a text the parser refuses might
    // still name an outside host to whatever else reads it.
    const Case cases[] = {
        {"http://localhost:3000/health", true},
        {"https://127.0.0.1/", true},
        {"http://[::1]:0/", true},
        {"https://LOCALHOST:8443/x", true},
        {"HTTP://localhost/", true},
        {"not a url at all", false},
        {"relative/path", false},
        {"//localhost/x", false},
        {"mailto:someone@example.com", false},
        {"ftp://localhost/", false},
        {"http:///path", false},
        {"http://localhost:65536/", false},
        {"http://localhost/ http://example.com/", false},
        {"http://example.com\\@localhost/", false},
        {"https://example.com/", false},
        {"http://192.168.1.20:80/", false},
        {"http://127.0.0.2/", false},
        {"https://Buildbox:8443/status", false},
    };
    // The default configuration is online, and there mayCheck lets every row through, even a text
    // that is no URL. It decides about going outside, not about whether an address is well formed.
    Config online;
    Config offline;
    offline.privacy.offline = true;
    for (const auto& [url, allowed] : cases) {
        EXPECT_TRUE(online.mayCheck(url)) << url;
        EXPECT_EQ(offline.mayCheck(url), allowed) << url;
    }
}

TEST(ConfigPrivacy, MayAskGitHub) {
    // Goes through the four combinations. One of them allows the lookup, offline false with
    // githubLookups true, which is also the default; being offline overrides the separate setting.
    for (bool offline : {false, true})
        for (bool lookups : {false, true}) {
            Config c;
            c.privacy.offline = offline;
            c.privacy.githubLookups = lookups;
            EXPECT_EQ(c.mayAskGitHub(), !offline && lookups);
        }
}
